# bash completion for connfilter: its long options, as its --help lists
# them, and file names.  Installed as
# share/bash-completion/completions/connfilter, where bash-completion
# finds it when connfilter is first completed.
complete -F _longopt connfilter
