const hostStatus = document.getElementById("host-status");
hostStatus.textContent = typeof window.__PLATFORM__?.invoke === "function" ? "Host bridge ready." : "No host bridge.";
