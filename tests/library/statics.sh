#!/bin/sh
# Lists the writable objects of a static library: namespace-scope and
# function-static variables land in .bss, .data and their thread-local
# forms (constant tables go to .rodata or .data.rel.ro).  The library
# holds its state only in contexts its callers own, so the list must be
# empty but for the names the second argument allows (an extended
# regular expression of demangled names).  The sanitizers' own records
# (ASan's one-definition markers and the like) are not the library's.
#
#   statics.sh LIBRARY [ALLOWED]
set -eu
lib=$1
allowed=${2:-'^$'}
found=$("${OBJDUMP:-objdump}" -t "$lib" | c++filt | awk '
    NF >= 5 {
        for (i = 2; i <= NF; i++)
            if ($i ~ /^\./) {
                sec = $i
                name = $(i + 2)
                for (j = i + 3; j <= NF; j++) name = name " " $j
                sub(/^\.hidden /, "", name)
                if (sec ~ /^\.(bss|data|tbss|tdata)(\.|$)/ && sec !~ /^\.data\.rel\.ro/ &&
                    name != sec && name !~ /^DW\.ref\.__gxx_personality_v0$/ &&
                    name !~ /^_*(odr_asan|asan|tsan|ubsan|sancov)/)
                    print sec "\t" name
                break
            }
    }' | grep -Ev "	($allowed)\$" || true)
if [ -n "$found" ]; then
    echo "writable objects in $lib:"
    echo "$found"
    exit 1
fi
