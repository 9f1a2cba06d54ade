// The background threads of the editor live in this folder.
