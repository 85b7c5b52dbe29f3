#pragma once

#include "platform/widgets/FormBuilder.h"

#include <QString>

class QWidget;

// The windows that exist in both variants.
enum class FormKind { Main, DetectPak, Update };

// Creates a fresh window of the variant. The Unicode windows live in the forms module, loaded
// at run time from beside the executable; when it cannot be loaded this throws AppError, where
// the original fails when its forms library is missing.
QWidget* createForm(FormKind kind, Variant variant);

// Where the forms module is looked for; tests point it elsewhere (an empty path restores the
// default: beside the executable, then ../lib/r8ired/).
void setFormsModulePath(const QString& path);
