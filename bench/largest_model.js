// The largest valid 4-VPU planner model, shared by the render benchmarks. The function reads the
// page's own globals (blankState, resizeSlots), so it runs inside a page: its source is evaluated there.
//
// 4 VPUs, 64 inputs and 64 outputs; 8 Program Screens on all 32 program links, each on four Cap 1
// outputs split into two regions (outputs 1 and 3, 2 and 4), so every layer in both regions paints
// four strips; per screen five half layers in both regions (one of them an overflow feed from the
// previous screen), a mixing layer in region 1 and a Cut & Fill layer in region 2, leaving a wasted
// half in each region: 192 strips, 32 wasted halves, every VPU's rows full. Aux screens and a rotated
// output sit on the free plugs.
"use strict";

function largestModel() {
  const st = blankState();
  st.vpus = 4;
  st.inSlots = st.outSlots = 64;
  resizeSlots(st);
  const input = (i) => ({ type: "input", id: st.inputs[i % 64].id });
  for (let k = 0; k < 8; k++) {
    const outs = st.outputs.slice(4 * k, 4 * k + 4).map((o) => o.id);
    const outRegion = Object.fromEntries(outs.map((id, j) => [String(id), j % 2 ? 2 : 1]));
    const both = { regions: [1, 2] };
    const layers = [
      { src: input(8 * k), mode: "split", ...both },
      { src: input(8 * k + 1), mode: "split", ...both },
      k > 0
        ? { src: { type: "screen", id: 100 + k - 1 }, capacity: 1, mode: "split", ...both }
        : { src: input(8 * k + 2), mode: "split", ...both },
      { src: input(8 * k + 3), mode: "split", ...both },
      { src: { type: "clock" }, mode: "split", ...both },
      { src: input(8 * k + 4), mode: "mix", region: 1 },
      { src: input(8 * k + 5), mode: "split", cutFill: true, region: 2 },
    ];
    st.screens.push({
      id: 100 + k, tag: `S${k + 1}`, label: `Screen <${k + 1}> & "wall"`, colorIdx: k,
      outs, regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }], outRegion, layers,
    });
  }
  Object.assign(st.outputs[32], { role: "aux", auxLabel: "Foyer", auxLayers: [{ src: input(9), capacity: 4 }, { src: input(10), capacity: 4 }] });
  Object.assign(st.outputs[36], { role: "aux", auxLayers: [{ src: input(11) }, { src: { type: "clock" } }] });
  Object.assign(st.outputs[44], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  return st;
}

module.exports = { largestModel };
