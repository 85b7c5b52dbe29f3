#pragma once

class CIniFile;

// The state the windows share for the whole run. The core shared library holds the one copy,
// for the executable and the forms module alike.

// The process-wide configuration object, bound by Main to Path + "kaplet.cfg".
CIniFile& processIniFile();

// True while the Unicode variant is in use.
bool& bUnicode();
