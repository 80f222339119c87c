// Start-up: runs once, last, when every fragment above has defined its constants and variables.
// The widget shell's own listeners and the connection form's change listener are installed by
// their fragments; the listeners here are the zoom input, the click dispatch and the key dispatch.

installZoomListeners();
document.addEventListener("click", onDocumentClick);
document.addEventListener("keydown", onDocumentKeydown);
initLiveFields();
setAppView("connect");
render();
