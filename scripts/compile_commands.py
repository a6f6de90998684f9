"""The build's compile commands (compile_commands.json) as the checks that run another tool on
the same files read them: the compiler, and its flags without the input, the output and the
dependency files.
"""

import os
import shlex


def compiler_and_flags(entry):
    """(compiler, flags) of one compile command; a launcher (ccache) in front is left out."""
    words = list(entry["arguments"]) if "arguments" in entry else shlex.split(entry["command"])
    while words and not words[0].startswith("-") and os.path.basename(words[0]) in ("ccache", "distcc"):
        words.pop(0)
    directory = entry.get("directory", "")
    source = os.path.normpath(os.path.join(directory, entry["file"]))
    flags = []
    skip_next = False
    for word in words[1:]:
        if skip_next:
            skip_next = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if word in ("-c", "-MD", "-MMD") or os.path.normpath(os.path.join(directory, word)) == source:
            continue
        flags.append(word)
    return words[0], flags
