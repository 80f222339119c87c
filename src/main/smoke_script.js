// Filled by the self-test; see the page-load hook.
