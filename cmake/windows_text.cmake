# Writes a text file as a Windows user's editor opens it: every line ending
# CR LF and, with -DBOM=ON, UTF-8 with a byte-order mark first, so that an
# editor that guesses does not take it for another code page.
#   cmake -DINPUT=README.md -DOUTPUT=README.txt [-DBOM=ON] -P windows_text.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
set(mark "")
if(BOM)
  string(ASCII 239 187 191 mark)
endif()
file(WRITE "${OUTPUT}" "${mark}${text}")
