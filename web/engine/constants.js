// Grid and device constants of the capacity model, which the views and the device link share.

const GRID = 8;            // program links per VPU, and cell rows per VPU
const HU = 2;              // half-rows per cell row: vertical arithmetic is in half-rows
const ROWSH = GRID * HU;   // half-rows per VPU
const MAX_SCREENS = 8;
const SLOT_MAX = 64;
const DEF_SLOTS = (v) => 8 * v;
const AUX_MAX_CAP = 8;
const CARD_SIZE = 4;
const PIX_1 = 2048 * 1080, PIX_2 = 4096 * 2160, PIX_4 = 8192 * 4320;

const RATES = [24, 25, 30, 50, 59.94, 60, 100, 120];

// Order matters: a device format is named after the first preset of equal size.
const FORMATS = [
  { name: "HDTV 720p", w: 1280, h: 720 },
  { name: "HDTV 1080p", w: 1920, h: 1080 },
  { name: "DCDM 2K", w: 2048, h: 1080 },
  { name: "WQXGA (2560×1600)", w: 2560, h: 1600 },
  { name: "UWQHD (3440×1440)", w: 3440, h: 1440 },
  { name: "UHDTV 2160p", w: 3840, h: 2160 },
  { name: "DCDM 4K", w: 4096, h: 2160 },
  { name: "LED 5120×1440", w: 5120, h: 1440 },
  { name: "LED 7680×1080", w: 7680, h: 1080 },
  { name: "LED 8192×1080", w: 8192, h: 1080 },
  { name: "UHDTV 4320p (8K)", w: 7680, h: 4320 },
];
