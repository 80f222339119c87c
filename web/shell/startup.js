// Start-up: runs once, last, when every fragment above has defined its constants and variables.
// Every listener the page installs at load is installed here, in this order.

document.addEventListener("change", onLiveSettingsChange);
installWidgetListeners();
installZoomListeners();
document.addEventListener("click", onDocumentClick);
document.addEventListener("keydown", onDocumentKeydown);
initLiveFields();
setAppView("connect");
render();
