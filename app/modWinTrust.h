#pragma once

#include <QString>

// Where the digest of the executable at exePath is looked for: beside the private libraries,
// installed (<prefix>/lib/r8ired/<name>.sha256) or in the build tree (beside the executable).
// The first that exists counts; empty when there is none. Paths keep the bytes of names that
// are not UTF-8 (platform/FileNames.h).
QString digestFileFor(const QString& exePath);

enum class DigestCheck { NoDigest, Match, Mismatch };

// The executable's SHA-256 against its digest file, which holds the hex digest first, as
// sha256sum writes it. An unreadable digest file counts as none.
DigestCheck checkExecutable(const QString& exePath);

// The integrity self-check: no digest, no message; a mismatch warns and start-up goes on.
// Returns false only on a mismatch.
bool verifyExecutable(const QString& exePath);
