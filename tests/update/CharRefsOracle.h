#pragma once

#include <QString>

// DecodeCharRefs written out the obvious way: find the first "&#", take the first ";" after
// it, replace every copy of a well-formed reference and search again from the start; step past
// a malformed one. Quadratic, so for short texts only: it is what the fast version must equal.
QString decodeCharRefsByRescan(const QString& text);
