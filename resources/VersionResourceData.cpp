// Version resource bytes, generated at build time.
