# connfilter's transformation in awk, for lines shorter than 499 bytes
# without NUL bytes: the same rows.
BEGIN { FS = "[ \t\r\v\f]+" }
/^CONN/ {
    printf "%s   \t%s   \t", $2, $3
    if ($4 != "") printf "%s   \t", $4
    if ($5 != "") printf "%s   \t", $5
    printf "%s%s%s\n", $6, $7, $8
}
