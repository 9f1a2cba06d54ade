// The widgets and windows of the editor live in this folder.
