# groff breaks lines only at spaces, and Chinese text has none: mark a possible break (\:, zero
# width) after every character outside ASCII. Comment lines are left alone. Run with a UTF-8 locale.
/^\.\\"/!s/\([^ -~]\)/\1\\:/g
