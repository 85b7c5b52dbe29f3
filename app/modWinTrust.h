#pragma once

#include <QString>

// The integrity self-check: the executable's SHA-256 against the digest that installation
// writes beside it (<executable>.sha256). No digest, no message; a mismatch warns and start-up
// goes on. Returns false only on a mismatch.
bool verifyExecutable(const QString& exePath);
