#!/bin/sh
# Writes the Intel HEX images of the driver utility tests with binutils objcopy:
# objcopy.hex is objcopy's output as it stands (it starts with a data record); image.hex is
# the same with the extended-address record that every device image starts with put in front.
set -e
cd "$(dirname "$0")"
/usr/bin/python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 37 + 11) % 256 for i in range(100)))" > image.bin
objcopy -I binary -O ihex image.bin objcopy.hex
{ printf ':020000040000FA\r\n'; cat objcopy.hex; } > image.hex
rm image.bin
