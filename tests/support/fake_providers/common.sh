# Shared by the fake provider tools of the tests and benchmarks. Each tool
# logs one call into the folder "call-N" of $FAKE_PROVIDER_LOG (when set):
#   argv   the arguments, each ended by a NUL byte
#   stdin  what it read on standard input (only tools that are fed one)
#   cwd    its working folder;  pid  its process id;  tool  its name
#   work_files  the files it found below .vlx_ai_tmp
# and then plays the scenario named by the file "scenario" of that folder,
# else by $FAKE_PROVIDER_SCENARIO:
#   success        edits main.tex (x^2 -> y^2), creates notes.tex, replies
#   reply          replies at once, edits nothing
#   ansi_failure   exits 1 with ANSI-coloured standard error
#   not_signed_in  the tool's own way of saying it is not signed in
#   resume_fails   a resumed call fails (conversation unknown); a fresh one succeeds
#   slow           prints a line every 0.2 s for a minute
#   silent         prints nothing for a minute
#   grandchild     starts a grandchild (pid in grandchild.pid), then is silent
#   non_utf8       output with bytes that are not UTF-8, then more output
#   chatty         prints 600 KB before it reads its input (Claude, Gemini)
#   stream         prints the file $FAKE_PROVIDER_STREAM as it is
#   flood          prints lines without end, as `yes` does
#   flood_unbroken prints without end and without a newline
#   group_command  runs a shell command in a process group of its own (as
#                  Claude Code and Gemini CLI run the agent's commands; pid
#                  in command.pid), then is silent
#   orphan_session leaves a double-forked grandchild in a session of its
#                  own (pid in orphan.pid), then is silent
# and, of one tool only: mentions_login (Claude replies about being "not
# logged in" somewhere), model_unavailable (Codex refuses "-m gpt-gone"),
# old_codex (Codex does not know --ignore-user-config), rejected_key and
# server_error (Claude retries, then a "result" with "is_error" true under
# exit 1 and exit 0; Gemini retries a 500 on standard error, then fails),
# reconnecting (Codex retries its provider for ever), linger (Codex stays
# after its turn is complete and its reply written).
# Where a scenario waits for the test, it goes on once the file "go" is in
# its call folder.
#
# As the real tools do: Gemini CLI refuses a folder unless
# GEMINI_CLI_TRUST_WORKSPACE=true and warns on standard error; a resumed
# Codex turn runs read-only unless its sandbox is given with -c, and
# `exec resume` takes no -s; the sign-ins (`claude auth login`, `codex
# login`) wait for the browser until they are ended.

FAKE_SCENARIO="${FAKE_PROVIDER_SCENARIO:-success}"
if [ -n "${FAKE_PROVIDER_LOG:-}" ] && [ -f "$FAKE_PROVIDER_LOG/scenario" ]; then
    FAKE_SCENARIO=$(cat "$FAKE_PROVIDER_LOG/scenario")
fi
FAKE_CALL=/dev/null

fake_begin() {  # tool-name reads-stdin "$@"
    local tool="$1" reads="$2"
    shift 2
    if [ -n "${FAKE_PROVIDER_LOG:-}" ]; then
        mkdir -p "$FAKE_PROVIDER_LOG"
        local n=1
        while ! mkdir "$FAKE_PROVIDER_LOG/call-$n" 2>/dev/null; do n=$((n + 1)); done
        FAKE_CALL="$FAKE_PROVIDER_LOG/call-$n"
        printf '%s\0' "$@" > "$FAKE_CALL/argv"
        pwd -P > "$FAKE_CALL/cwd"
        echo $$ > "$FAKE_CALL/pid"
        echo "$tool" > "$FAKE_CALL/tool"
        find .vlx_ai_tmp -type f > "$FAKE_CALL/work_files" 2>/dev/null
        if [ "$reads" = yes ] && [ "$FAKE_SCENARIO" != chatty ]; then cat > "$FAKE_CALL/stdin"; fi
    elif [ "$reads" = yes ] && [ "$FAKE_SCENARIO" != chatty ]; then
        cat > /dev/null
    fi
}

# The input of a chatty tool, read only after it has printed a lot.
fake_read_late_stdin() {
    if [ "$FAKE_CALL" = /dev/null ]; then cat > /dev/null; else cat > "$FAKE_CALL/stdin"; fi
}

fake_edit_project() {
    if [ -f main.tex ]; then
        sed 's/x^2/y^2/' main.tex > main.tex.fake && mv main.tex.fake main.tex
    fi
    printf 'New notes.\n' > notes.tex
}

# Waits until the test puts "go" into the call folder (a minute at most).
fake_wait_for_go() {
    local i=0
    while [ ! -e "$FAKE_CALL/go" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
}

# Writes a pid file whole, so a test never reads half of it.
fake_pid_file() {  # name pid
    [ "$FAKE_CALL" = /dev/null ] && return
    echo "$2" > "$FAKE_CALL/$1.tmp" && mv "$FAKE_CALL/$1.tmp" "$FAKE_CALL/$1"
}

fake_group_command() {
    set -m  # a background job gets a process group of its own
    bash -c 'sleep 60' &
    set +m
    fake_pid_file command.pid $!
    sleep 60
}

fake_orphan_session() {
    # The subshell forks the grandchild and ends at once; setsid, not a
    # group leader there, makes its session without forking again.
    local pid
    pid=$( (setsid sleep 60 < /dev/null > /dev/null 2>&1 & echo $!) )
    fake_pid_file orphan.pid "$pid"
    sleep 60
}

fake_grandchild() {
    sleep 60 &
    if [ "$FAKE_CALL" != /dev/null ]; then echo $! > "$FAKE_CALL/grandchild.pid"; fi
    wait
}

# Plays the scenarios every tool treats alike; returns 1 when the tool must
# play the scenario itself.
fake_common_scenario() {
    case "$FAKE_SCENARIO" in
        ansi_failure)
            printf '\033[31mfatal:\033[0m the \033[1mmodel\033[0m broke down\r\n' >&2
            exit 1 ;;
        silent) sleep 60; exit 0 ;;
        grandchild) fake_grandchild; exit 0 ;;
        group_command) fake_group_command; exit 0 ;;
        orphan_session) fake_orphan_session; exit 0 ;;
        stream) cat "$FAKE_PROVIDER_STREAM"; exit 0 ;;
        flood) exec yes 'flood line' ;;
        flood_unbroken) yes 'flood' | tr -d '\n'; exit 0 ;;
    esac
    return 1
}

fake_has_arg() {  # word "$@"
    local want="$1"
    shift
    for a in "$@"; do [ "$a" = "$want" ] && return 0; done
    return 1
}
