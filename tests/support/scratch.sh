# Shell helpers for the test scripts (source this file).

# vedo_scratch NAME: makes a new, empty directory NAME.<pid>.<n> below
# $TMPDIR (or /tmp) and prints its path; the process id and a counter keep
# parallel runs, of one flavour or of several, apart.
vedo_scratch() {
    local base=${TMPDIR:-/tmp} n=0
    if [ ! -d "$base" ]; then
        echo "no directory $base for scratch files" >&2
        return 1
    fi
    until mkdir "$base/$1.$$.$n" 2>/dev/null; do
        n=$((n + 1))
        if [ "$n" -ge 1000 ]; then
            echo "cannot make a scratch directory $1.$$.* in $base" >&2
            return 1
        fi
    done
    printf '%s\n' "$base/$1.$$.$n"
}

# vedo_readme_list FILE MARKER: the first backquoted text of each table row
# between the lines "<!-- MARKER -->" and "<!-- end MARKER -->" of FILE.
vedo_readme_list() {
    sed -n "/^<!-- $2 -->\$/,/^<!-- end $2 -->\$/p" "$1" | sed -n 's/^| *`\([^`]*\)`.*/\1/p'
}

# vedo_same_lines WHAT EXPECTED ACTUAL: fails, showing the difference, unless
# the two files hold the same lines in any order.
vedo_same_lines() {
    if ! diff <(LC_ALL=C sort "$2") <(LC_ALL=C sort "$3") >"$3.diff"; then
        echo "FAIL: $1 (< expected, > actual):" >&2
        cat "$3.diff" >&2
        return 1
    fi
}

# vedo_check_links ROOT: fails, naming each, unless every relative link of
# the Markdown files below ROOT, inline ([text](target)) or defined
# ([name]: target), leads to a file or folder below ROOT and, with #name, to
# a heading of that Markdown file as GitHub names it (lower case, no
# punctuation, spaces as hyphens). Links with a scheme (https:, mailto:)
# are not followed; code blocks and code spans hold no links.
vedo_check_links() {
    local root
    root=$(cd "$1" && pwd) || return 1
    (cd "$root" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort) >"$root.entries" || return 1
    (cd "$root" && find . -name '*.md' -type f | sed 's|^\./||' | LC_ALL=C sort) >"$root.markdown" || return 1
    local files=()
    mapfile -t files <"$root.markdown"
    (cd "$root" && LC_ALL=C awk '
        FNR == 1 && FILENAME == ARGV[1] { listing = 1 }
        FNR == 1 && FILENAME != ARGV[1] { listing = 0; fenced = 0; delete seen; markdown[FILENAME] = 1 }
        listing { entry[$0] = 1; next }
        /^ *(```|~~~)/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)
            if (match(line, /^#+ /)) {
                slug = tolower(substr($0, RLENGTH + 1))
                sub(/ +#* *$/, "", slug)
                kept = ""
                for (i = 1; i <= length(slug); i++) {
                    c = substr(slug, i, 1)
                    if (c ~ /[a-z0-9 _-]/ || c > "\177")
                        kept = kept (c == " " ? "-" : c)
                }
                anchor[FILENAME "#" (seen[kept] ? kept "-" seen[kept] : kept)] = 1
                seen[kept]++
            }
            while (match(line, /\]\([^) ]+( "[^"]*")?\)/)) {
                target = substr(line, RSTART + 2, RLENGTH - 3)
                sub(/ ".*/, "", target)
                links[++n] = FILENAME SUBSEP target
                line = substr(line, RSTART + RLENGTH)
            }
            if (match(line, /^ *\[[^]]+\]: +[^ ]+/)) {
                target = line
                sub(/^ *\[[^]]+\]: +/, "", target)
                sub(/ .*/, "", target)
                links[++n] = FILENAME SUBSEP target
            }
        }
        END {
            for (k = 1; k <= n; k++) {
                split(links[k], part, SUBSEP)
                file = part[1]; target = part[2]
                if (target ~ /^[A-Za-z][A-Za-z0-9+.-]*:/)
                    continue
                path = target; name = ""
                if (index(target, "#")) {
                    path = substr(target, 1, index(target, "#") - 1)
                    name = substr(target, index(target, "#") + 1)
                }
                if (substr(path, 1, 1) == "/") {
                    print "FAIL: " file ": link " target " is an absolute path"; bad++; continue
                }
                if (path == "")
                    resolved = file
                else {
                    dir = file; if (!sub(/\/[^\/]*$/, "", dir)) dir = ""
                    steps = split((dir == "" ? "" : dir "/") path, step, "/")
                    depth = 0; outside = 0
                    for (i = 1; i <= steps; i++) {
                        if (step[i] == "" || step[i] == ".") continue
                        if (step[i] == "..") { if (depth == 0) outside = 1; else depth--; continue }
                        kept_step[++depth] = step[i]
                    }
                    resolved = ""
                    for (i = 1; i <= depth; i++) resolved = resolved (i > 1 ? "/" : "") kept_step[i]
                    if (outside || resolved == "") {
                        print "FAIL: " file ": link " target " leads out of the folder"; bad++; continue
                    }
                    if (!(resolved in entry)) {
                        print "FAIL: " file ": link " target ": no " resolved; bad++; continue
                    }
                }
                if (name != "" && !((resolved "#" name) in anchor)) {
                    print "FAIL: " file ": link " target ": " resolved " has no heading #" name; bad++
                }
            }
            exit bad > 0
        }' "$root.entries" "${files[@]}") >&2
}
