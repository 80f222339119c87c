// The page's two views and its zoom factor, kept apart from the shell's listeners and redraw so that
// session control and the widget, listed before the shell, can read and switch them.

let appView = "connect";
let appZoom = 1;

// Set once at start-up. redraw(): the shell's one full redraw, render().
const shellHooks = { redraw: null };

function setAppView(view) {
  appView = view === "capacity" ? "capacity" : "connect";
  document.body.setAttribute("data-view", appView);
  $("#connection-screen").hidden = appView !== "connect";
  $("#capacity-screen").hidden = appView !== "capacity";
}
