# Writes the compiled translation QM as a C++ array: cmake -DQM=... -DOUT=... -P this file.
file(READ "${QM}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
    "// Generated from the Chinese translation of the command-line texts.\n"
    "#include \"app/CommandLineTexts.h\"\n\n"
    "namespace {\n"
    "const unsigned char kBytes[] = {\n${bytes}\n};\n"
    "} // namespace\n\n"
    "QByteArrayView chineseTranslation() {\n"
    "    return QByteArrayView(reinterpret_cast<const char*>(kBytes), ${size});\n"
    "}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
