#pragma once

class QWidget;

// The forms module's one entry point: creates fmMain, fmDetectPak or fmUpdate by name; null
// for any other name.
extern "C" __attribute__((visibility("default"))) QWidget* r8CreateForm(const char* name);
