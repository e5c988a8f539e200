// The shell completion scripts. Each one asks the program itself, through the
// hidden completion command, what to offer for the word under the cursor.
#include <string>
#include <string_view>
#include <vector>

#include "cli/complete.h"

namespace cli {
namespace {

// @ROOT@: the command's name; @FN@: the same as a shell identifier;
// @REQUEST@: the hidden completion command to call; @NAMES@: every name the
// program is run by (the root's, then the executable's), space-separated;
// @BIND_FISH@ and @NAMES_PS@: the same as fish lines and a PowerShell list.
constexpr const char kBash[] = R"SCRIPT(# bash completion for @ROOT@
#
# Load it into the running shell with
#   source <(@ROOT@ completion bash)
# or save it for every new shell, for example as
#   /etc/bash_completion.d/@ROOT@

__@FN@_complete()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    # bash splits "--flag=value" at "="; the value is what gets completed.
    [[ $cur == "=" ]] && cur=""

    # The program sees the line up to the cursor, split at white space.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words=()
    read -r -a words <<< "$line"
    (( ${#words[@]} == 0 )) && return 0
    [[ $line == *[[:space:]] ]] && words+=("")

    local out
    out=$("${words[0]}" @REQUEST@ "${words[@]:1}" 2>/dev/null) || return 0
    local kind=${out##*:}
    out=${out%:*}

    COMPREPLY=()
    if [[ $kind == 1 ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0
    fi

    local -a cands=()
    local l
    while IFS= read -r l; do
        [[ -n $l ]] && cands+=("$l")
    done <<< "$out"

    if (( ${#cands[@]} == 1 )); then
        COMPREPLY=("${cands[0]%%$'\t'*}")
        return 0
    fi
    for l in "${cands[@]}"; do
        if [[ $l == *$'\t'* ]]; then
            # Shown in the list only: with several candidates bash inserts
            # no more than their common beginning.
            COMPREPLY+=("${l%%$'\t'*}  (${l#*$'\t'})")
        else
            COMPREPLY+=("$l")
        fi
    done
    return 0
}

complete -F __@FN@_complete @NAMES@
)SCRIPT";

constexpr const char kZsh[] = R"SCRIPT(#compdef @NAMES@
# zsh completion for @ROOT@
#
# Load it into the running shell with
#   source <(@ROOT@ completion zsh)
# or save it for every new shell as "_@ROOT@" in a folder of $fpath (with
# compinit enabled).

__@FN@_complete()
{
    local -a before cands
    local out kind line name desc
    before=("${(@)words[2,CURRENT-1]}")
    out=$(${words[1]} @REQUEST@ "${(@)before}" "${words[CURRENT]}" 2>/dev/null) || return 1
    kind=${out##*:}
    out=${out%:*}

    if [[ $kind == 1 ]]; then
        [[ ${words[CURRENT]} == -*=* ]] && compset -P '*='
        _path_files -/
        return
    fi

    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            cands+=("${name//:/\\:}:${desc}")
        else
            cands+=("${name//:/\\:}")
        fi
    done
    (( ${#cands} )) && _describe -t values '@ROOT@' cands
}

if [[ ${funcstack[1]} == "_@ROOT@" ]]; then
    __@FN@_complete "$@"
else
    compdef __@FN@_complete @NAMES@
fi
)SCRIPT";

constexpr const char kFish[] = R"SCRIPT(# fish completion for @ROOT@
#
# Load it into the running shell with
#   @ROOT@ completion fish | source
# or save it for every new shell as
#   ~/.config/fish/completions/@ROOT@.fish

function __@FN@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l out ($program @REQUEST@ $tokens "$current" 2>/dev/null)
    test (count $out) -gt 0; or return
    set -l kind (string replace -r '^:' '' -- $out[-1])
    set -e out[-1]
    if test "$kind" = 1
        # For "--flag=value" the value part is completed, the rest kept.
        set -l prefix (string replace -r '^(-[^=]*=)?.*$' '$1' -- $current)
        set -l value (string replace -r '^-[^=]*=' '' -- $current)
        for dir in (__fish_complete_directories $value)
            echo $prefix$dir
        end
        return
    end
    printf '%s\n' $out
end

@BIND_FISH@)SCRIPT";

constexpr const char kPowerShell[] = R"SCRIPT(# powershell completion for @ROOT@
#
# Load it into the running shell with
#   @ROOT@ completion powershell | Out-String | Invoke-Expression
# or add that line to your profile ($PROFILE) for every new shell.

Register-ArgumentCompleter -Native -CommandName @NAMES_PS@ -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $words = @()
    foreach ($element in $CommandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    $program = $words[0]
    $before = @()
    if ($words.Count -gt 1) { $before = @($words[1..($words.Count - 1)]) }
    if ($WordToComplete -ne '' -and $before.Count -gt 0) {
        # The word under the cursor goes last, on its own.
        if ($before.Count -gt 1) { $before = @($before[0..($before.Count - 2)]) } else { $before = @() }
    }
    $current = $WordToComplete
    if ($current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or
                              $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        # Older hosts drop an empty argument to a native program.
        $current = '""'
    }
    $out = @(& $program @REQUEST@ @before $current 2>$null)
    if ($out.Count -eq 0) { return }
    $kind = $out[-1].TrimStart(':')
    $lines = @()
    if ($out.Count -gt 1) { $lines = @($out[0..($out.Count - 2)]) }

    if ($kind -eq '1') {
        $prefix = ''
        $value = $WordToComplete
        if ($WordToComplete -match '^(-[^=]*=)(.*)$') { $prefix = $Matches[1]; $value = $Matches[2] }
        Get-ChildItem -Directory -Path "$value*" -ErrorAction SilentlyContinue | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new(
                $prefix + $_.FullName, $_.Name, 'ProviderContainer', $_.FullName)
        }
        return
    }
    foreach ($line in $lines) {
        if ($line -eq '') { continue }
        $name, $desc = $line -split "`t", 2
        if (-not $desc) { $desc = $name }
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)
    }
}
)SCRIPT";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string identifier(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  return out;
}

}  // namespace

std::string completionScript(std::string_view shell, std::string_view rootName, bool descriptions,
                             std::string_view executableName) {
  std::string script;
  if (shell == "bash") {
    script = kBash;
  } else if (shell == "zsh") {
    script = kZsh;
  } else if (shell == "fish") {
    script = kFish;
  } else if (shell == "powershell") {
    script = kPowerShell;
  } else {
    return "";
  }
  std::vector<std::string_view> names{rootName};
  if (!executableName.empty() && executableName != rootName) names.push_back(executableName);
  std::string spaced, fish, ps;
  for (std::string_view name : names) {
    if (!spaced.empty()) spaced += ' ';
    spaced += name;
    fish += "complete -c ";
    fish += name;
    fish += " -f -a '(__@FN@_complete)'\n";
    if (!ps.empty()) ps += ',';
    ps += '\'';
    ps += name;
    ps += '\'';
  }
  replaceAll(script, "@BIND_FISH@", fish);
  replaceAll(script, "@NAMES_PS@", ps);
  replaceAll(script, "@NAMES@", spaced);
  replaceAll(script, "@ROOT@", rootName);
  replaceAll(script, "@FN@", identifier(rootName));
  replaceAll(script, "@REQUEST@", descriptions ? kCompleteCommand : kCompleteNoDescCommand);
  return script;
}

}  // namespace cli
