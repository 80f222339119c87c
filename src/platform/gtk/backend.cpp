// GTK backend (in progress)
