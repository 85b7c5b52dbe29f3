// The shared core holds no code of its own: it carries the static libraries.
