# Sourced by the shell tests: `edge_input FILE` writes a seeded input of
# records among other lines, long lines cut into pieces, CRLF and NUL bytes.
edge_input() {
    awk 'BEGIN {
        srand(7)
        for (k = 0; k < 60000; k++) {
            r = int(rand() * 10)
            if (r < 4) printf "CONN tcp est %d 10.0.%d.%d %d x y z\n", k, k % 256, k % 7, k * 3
            else if (r == 4) { printf "CONN long"; for (i = 0; i < 60; i++) printf " tok%d", i; printf "\n" }
            else if (r == 5) { for (i = 0; i < 520; i++) printf "x"; printf "CONN cut piece\n" }
            else if (r == 6) printf "CONN\tcrlf\tline\r\n"
            else if (r == 7) printf "CONN a%cb c\n", 0
            else printf "HOST h%d up\n", k
        }
    }' >"$1"
}
