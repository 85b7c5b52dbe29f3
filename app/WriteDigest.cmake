# Writes the digest of EXE to DIGEST in the form sha256sum writes: "<hex>  <name>".
file(SHA256 "${EXE}" digest)
get_filename_component(name "${EXE}" NAME)
file(WRITE "${DIGEST}" "${digest}  ${name}\n")
