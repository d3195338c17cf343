#!/usr/bin/env bash
# Writes the manual page of kelvo-cli, section 1, from the command's own help of the run
# and of each subcommand, so that every command and option it has is in it.
#   scripts/make-man-page.sh KELVO_CLI OUTPUT
set -euo pipefail
cli="$1"
out="$2"
version="$("$cli" --version | awk '{ print $NF }')"

# The option lines of a help text as man page paragraphs: an option, then its description.
options() {
    awk '
        function escape(s) { gsub(/\\/, "\\e", s); gsub(/^[.'"'"']/, "\\\\\\&&", s); return s }
        /^(Options|Positionals):/ { on = 1; next }
        /^Subcommands:/ { on = 0 }
        !on || /^[[:space:]]*$/ { next }
        # An option fills the first 30 columns, its description starts in column 31; a longer
        # option has its description on the lines after it.
        /^  [^ ]/ {
            print ".TP"
            if (length($0) > 30 && substr($0, 30, 1) == " ") {
                name = substr($0, 3, 27)
                sub(/ +$/, "", name)
                print "\\fB" escape(name) "\\fR"
                print escape(substr($0, 31))
            } else {
                print "\\fB" escape(substr($0, 3)) "\\fR"
            }
            next
        }
        { sub(/^ +/, ""); print escape($0) }
    '
}

{
    echo ".TH KELVO-CLI 1 \"\" \"kelvo-cli $version\" \"User Commands\""
    echo ".SH NAME"
    echo "kelvo-cli \\- counts how often tracked animals are found together, and groups them into herds"
    echo ".SH SYNOPSIS"
    echo "\\fBkelvo-cli\\fR \\fB--input\\fR \\fIFILE\\fR [\\fIOPTIONS\\fR]"
    echo ".br"
    echo "\\fBkelvo-cli import\\fR \\fB--from\\fR \\fIEXPORT\\fR [\\fIOPTIONS\\fR]"
    echo ".br"
    echo "\\fBkelvo-cli merge-null\\fR \\fB--null\\fR \\fIFILE\\fR \\fIACCUMULATORS\\fR..."
    echo ".SH DESCRIPTION"
    help="$("$cli" --help)"
    echo "${help%%$'\n'*}"
    echo ".PP"
    echo "A run reads a study file of location fixes (ID, Date, ID-2, X, Y, and Time for a time window) and"
    echo "writes Kelvo1.csv (the counts of same-date fix pairs within the spatial threshold), PERCENT.csv,"
    echo "SIMILAR.csv and HERDS.csv into the folder of \\fB--out\\fR, with a record appended to Kelvo1.log."
    echo ".SH OPTIONS"
    options <<< "$help"
    echo ".SH COMMANDS"
    for command in import merge-null; do
        echo ".SS \"kelvo-cli $command\""
        help="$("$cli" "$command" --help)"
        echo "${help%%$'\n'*}"
        options <<< "$help"
    done
    echo ".SH EXIT STATUS"
    echo "0 when the run completed; not 0 when it failed, with its cause on standard error."
    echo ".SH FILES"
    echo ".TP"
    echo "\\fI/usr/share/kelvo/help/index.html\\fR"
    echo "the window's help page"
    echo ".SH SEE ALSO"
    echo "\\fBkelvo\\fR, the window of the same program."
} > "$out"
