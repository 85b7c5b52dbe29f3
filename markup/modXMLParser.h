#pragma once

#include <QString>

// Text search over a small piece of markup: no tree, no state. All comparisons are exact,
// code unit by code unit.

// What GetXmlElement returns whenever the element can't be delimited.
inline const QString kXmlError = QStringLiteral("^ERROR");

// Inner text (nested markup included) of the element whose start tag is the Index-th one
// named TagName, counted from 1; the empty string for a self-closing element; kXmlError
// otherwise. Attributes are passed over, never parsed. Never fails in any other way, and
// runs in time linear in the sizes of Text and TagName whatever Index is.
QString GetXmlElement(const QString& Text, const QString& TagName, int Index);

// Copy of Text with "&nbsp;" (as a plain space) and the five XML entities decoded, each only
// when its character occurs in CharList. "&amp;" goes last, so nothing decoded is decoded again.
QString DecodeXmlEntities(const QString& Text, const QString& CharList);
