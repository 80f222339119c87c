// injected interface object (written next)
