#!/usr/bin/env bash
# Writes the big generated programs that same_output.sh and memory.sh share:
#   big_inputs.sh DIR
#   DIR/lines50k.c     the 50,000-line program of compare.sh
#   DIR/bytes4m.c      the same kind of program, about 3.9 MB (a source file
#                      may hold at most 4,194,304 bytes)
#   DIR/init10m.c      a local array of 10 million chars, three given
#   DIR/init10m_list.c the same array with 1,900,000 values written out
#   DIR/init_string.c  a local char array from a 3.8 MB string
#   DIR/init_negative.c a local int array of 1,200,000 negative values
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
python3 "$here/gen_program.py" 50000 >"$dir/lines50k.c"
python3 "$here/gen_program.py" --bytes 3900000 >"$dir/bytes4m.c"
echo 'int main() { char a[10000000] = {1,2,3}; return a[1]; }' >"$dir/init10m.c"
python3 -c '
import sys
values = ",".join(str(i % 10) for i in range(1900000))
sys.stdout.write("int main() {\n    char a[10000000] = {" + values + "};\n"
                 "    return a[1000] + a[1899999] + a[9999999];\n}\n")
' >"$dir/init10m_list.c"
python3 -c '
import sys
sys.stdout.write("int main() {\n    char a[] = \"" + "ab" * 1900000 + "\";\n    return a[1000];\n}\n")
' >"$dir/init_string.c"
python3 -c '
import sys
values = ",".join(str(-(i % 10)) for i in range(1200000))
sys.stdout.write("int main() {\n    int a[] = {" + values + "};\n    return a[1000];\n}\n")
' >"$dir/init_negative.c"
