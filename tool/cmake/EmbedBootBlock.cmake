# Checks a boot block file and turns it into a C++ source holding it as constant data.
#   cmake -DINPUT=boot_block.bin -DOUTPUT=BootBlockData.cpp -P EmbedBootBlock.cmake
# The module's loader reads the layout fields below, so a block that does not carry them would
# produce images the module rejects or, worse, starts at a wrong address: refuse it at build time.
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "EmbedBootBlock: INPUT and OUTPUT must be given")
endif()
file(SIZE "${INPUT}" size)
if(NOT size EQUAL 4097)
  message(FATAL_ERROR "boot block ${INPUT}: ${size} bytes, expected 4097")
endif()
file(READ "${INPUT}" hex HEX)
string(TOLOWER "${hex}" hex)

# expect(<offset> <bytes as hex> <what>)
function(expect offset bytes what)
  string(LENGTH "${bytes}" len)
  math(EXPR start "${offset} * 2")
  string(SUBSTRING "${hex}" ${start} ${len} got)
  if(NOT got STREQUAL bytes)
    message(FATAL_ERROR "boot block ${INPUT}: ${what} at offset ${offset} is ${got}, expected ${bytes}")
  endif()
endfunction()

# expect_zero(<offset> <count> <what>)
function(expect_zero offset count what)
  string(REPEAT "00" ${count} zeros)
  expect(${offset} "${zeros}" "${what}")
endfunction()

expect_zero(0 8 "the first eight bytes")
expect(8 "38000000" "the code offset (56, low byte first)")
expect_zero(12 8 "the reserved bytes")
expect(20 "30000000" "the offset of the FF run (48, low byte first)")
expect_zero(24 24 "the reserved bytes")
expect(48 "ffffffffffffffff" "the FF run")
expect_zero(2040 2057 "the zero tail")

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
# Sixteen bytes to a line keeps the generated file readable in a debugger.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " body "${body}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by EmbedBootBlock.cmake; do not edit.\n"
  "#include \"core/BootBlock.h\"\n\n"
  "namespace fwflash {\n\n"
  "const std::array<std::uint8_t, kBootBlockSize> boot_block = {\n    ${body}\n};\n\n"
  "}  // namespace fwflash\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
