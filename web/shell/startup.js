// Start-up: runs once, last, when every fragment above has defined its constants and variables.

// The wiring: a fragment that reports to one listed after it does so through hooks set here. Each
// hook calls its function by name, so it reaches the page's function of that name at the time.
widgetViewHooks.drawn = () => widgetDrawn();
widgetViewHooks.status = () => {
  syncWidgetPulse();
  queueWidgetRepaint();
};
shellHooks.redraw = () => render();
liveSyncHooks.readPass = (refresh) => fetchLivePremier(true, refresh);
liveSyncHooks.socketLost = () => markLiveReadPassSuspect();
liveSyncHooks.replaceStuckPass = () => supersedeStuckLiveReadPass();
liveSyncHooks.statusChanged = () => renderLivePremier();

// Every listener the page installs at load is installed here, in this order.

document.addEventListener("change", onLiveSettingsChange);
installWidgetListeners();
installWidgetPulseListener();
installZoomListeners();
document.addEventListener("click", onDocumentClick);
document.addEventListener("keydown", onDocumentKeydown);
initLiveFields();
setAppView("connect");
render();
