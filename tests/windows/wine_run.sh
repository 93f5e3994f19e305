#!/usr/bin/env bash
# Runs a Windows program under Wine on a virtual X display (Xvfb; Wine's GL
# goes through Mesa's GLX there, llvmpipe on a machine without a GPU).
#
# usage: wine_run.sh WINEPREFIX PROGRAM [ARGS...]
# The prefix lives in the build tree, never in the user's home; Wine fills
# it on first use (10 to 15 s), later runs start in about 2 s.
set -euo pipefail

export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
# Nothing here needs .NET or a browser engine; without this Wine would offer
# to install them into a new prefix. Without its debugger a crash ends the
# program with the exception's code instead of waiting in winedbg.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
exec xvfb-run -a -s "-screen 0 640x480x24" wine "$@"
