# The README as installed in /usr/share/doc/luxmon: its links to docs/<page>
# name the page beside it, where the package puts it.
#   cmake -DIN=README.md -DOUT=... -P doc-links.cmake
file(READ ${IN} _text)
string(REPLACE "](docs/" "](" _text "${_text}")
file(WRITE ${OUT} "${_text}")
