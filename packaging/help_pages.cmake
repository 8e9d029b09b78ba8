# The manual page and the bash completion, made from the program's own help
# so neither can drift from the options it takes:
#   cmake -DPROGRAM=bin/ferrowisp -DVERSION=1.10.0 -DDATE=2026-12-25
#         -DMANPAGE=ferrowisp.1 -DCOMPLETION=ferrowisp.bash -P help_pages.cmake
# DATE is the commit's, so two builds of one commit write the same pages.
cmake_minimum_required(VERSION 3.22)
foreach(var PROGRAM VERSION DATE MANPAGE COMPLETION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help_pages.cmake needs -D${var}=...")
  endif()
endforeach()

# The help of `args` as a list of lines. Characters that CMake's lists treat
# specially stand in for themselves as placeholders until written out.
function(help_lines out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ENCODING UTF-8)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed: ${rc}")
  endif()
  string(REPLACE ";" "@SEMI@" text "${text}")
  string(REPLACE "[" "@OPEN@" text "${text}")
  string(REPLACE "]" "@CLOSE@" text "${text}")
  string(REPLACE "\\" "@BACK@" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(restore out text)
  string(REPLACE "@SEMI@" ";" text "${text}")
  string(REPLACE "@OPEN@" "[" text "${text}")
  string(REPLACE "@CLOSE@" "]" text "${text}")
  string(REPLACE "@BACK@" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text for roff: backslashes escaped, hyphens as minus signs (they are
# typed), and a leading dot or quote kept from being read as a request.
function(roff out text)
  restore(text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Parses one help into roff (`man`), its option names (`names`) and those
# whose value is a file or folder (`files`, `dirs`).
function(parse_help lines man names files dirs subs)
  set(page "")
  set(all "")
  set(file_options "")
  set(dir_options "")
  set(commands "")
  set(section "")
  set(pending "")
  foreach(line IN LISTS lines)
    set(name "")
    set(text "")
    if(line MATCHES "^([A-Za-z]+):$")
      set(section "${CMAKE_MATCH_1}")
      string(TOUPPER "${section}" heading)
      string(APPEND page ".SS ${heading}\n")
      continue()
    elseif(line MATCHES "^Usage: (.*)$")
      roff(usage "${CMAKE_MATCH_1}")
      string(APPEND page ".PP\n\\fBUsage:\\fR ${usage}\n")
      continue()
    elseif(line MATCHES "^  ([^ ]+( [^ ]+)*)  +([^ ].*)$")
      set(name "${CMAKE_MATCH_1}")
      set(text "${CMAKE_MATCH_3}")
    elseif(line MATCHES "^  ([^ ].*[^ ]) \\.\\.\\.$" OR line MATCHES "^  ([^ ]+( [^ ]+)*)$")
      # A name too long for its column: the text follows on the next line.
      set(pending "${CMAKE_MATCH_1}")
      continue()
    elseif(pending AND line MATCHES "^ +([^ ].*)$")
      set(name "${pending}")
      set(text "${CMAKE_MATCH_1}")
    elseif(line STREQUAL "")
      continue()
    else()
      roff(para "${line}")
      string(APPEND page ".PP\n${para}\n")
      continue()
    endif()
    set(pending "")
    # "-q,--quiet N": the spellings, then the value's type.
    string(REGEX MATCH "^[^ ]+" spellings "${name}")
    set(type "")
    if(name MATCHES "^[^ ]+ (.*)$")
      set(type "${CMAKE_MATCH_1}")
    endif()
    if(section STREQUAL "Subcommands")
      list(APPEND commands "${spellings}")
    elseif(section STREQUAL "Options")
      string(REPLACE "," ";" each "${spellings}")
      list(APPEND all ${each})
      if(type MATCHES "^(FILE|PATH)")
        list(APPEND file_options ${each})
      elseif(type MATCHES "^DIR")
        list(APPEND dir_options ${each})
      endif()
    endif()
    roff(spellings_roff "${spellings}")
    string(REPLACE "," ", " spellings_roff "${spellings_roff}")
    roff(type_roff "${type}")
    roff(text_roff "${text}")
    string(APPEND page ".TP\n\\fB${spellings_roff}\\fR")
    if(type_roff)
      string(APPEND page " \\fI${type_roff}\\fR")
    endif()
    string(APPEND page "\n${text_roff}\n")
  endforeach()
  set(${man} "${page}" PARENT_SCOPE)
  set(${names} "${all}" PARENT_SCOPE)
  set(${files} "${file_options}" PARENT_SCOPE)
  set(${dirs} "${dir_options}" PARENT_SCOPE)
  set(${subs} "${commands}" PARENT_SCOPE)
endfunction()

help_lines(top)
list(GET top 0 summary)
list(REMOVE_AT top 0)
parse_help("${top}" top_page top_names top_files top_dirs commands)
roff(summary_roff "${summary}")

set(page ".\\\" Generated from `ferrowisp --help` by help_pages.cmake; do not edit.\n")
string(APPEND page ".TH FERROWISP 1 \"${DATE}\" \"ferrowisp ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nferrowisp \\- ${summary_roff}\n")
string(APPEND page ".SH SYNOPSIS\n\\fBferrowisp\\fR [\\fIOPTIONS\\fR] [\\fICOMMAND\\fR] [\\fIARGS\\fR]\n")
string(APPEND page ".SH DESCRIPTION\n${summary_roff}\n${top_page}")

set(cases "")
set(all_files ${top_files})
set(all_dirs ${top_dirs})
foreach(command IN LISTS commands)
  help_lines(sub ${command})
  list(GET sub 0 what)
  list(REMOVE_AT sub 0)
  parse_help("${sub}" sub_page sub_names sub_files sub_dirs ignored)
  roff(what_roff "${what}")
  string(APPEND page ".SH \"ferrowisp ${command}\"\n${what_roff}\n${sub_page}")
  list(JOIN sub_names " " words)
  string(APPEND cases "    ${command}) words=\"${words}\" ;;\n")
  list(APPEND all_files ${sub_files})
  list(APPEND all_dirs ${sub_dirs})
endforeach()
string(APPEND page ".SH FILES\n.TP\n\\fI/usr/lib/ferrowisp/Ferrowisp.so\\fR\n")
string(APPEND page "The effect module the program loads unless \\fB\\-\\-module\\fR names another.\n")
string(APPEND page ".TP\n\\fI/usr/lib/ferrowisp/ferrowisp_demo.jpg\\fR\nThe photograph of \\fBferrowisp demo\\fR.\n")
string(APPEND page ".SH EXIT STATUS\n0 on success; the other codes are named with the message the program prints.\n")
file(WRITE ${MANPAGE} "${page}")

list(REMOVE_DUPLICATES all_files)
list(REMOVE_DUPLICATES all_dirs)
list(JOIN all_files "|" file_pattern)
list(JOIN all_dirs "|" dir_pattern)
# An empty pattern would not parse; this one matches no word.
if(NOT file_pattern)
  set(file_pattern "--@none@")
endif()
if(NOT dir_pattern)
  set(dir_pattern "--@none@")
endif()
list(JOIN commands " " command_words)
list(JOIN commands "|" command_pattern)
list(JOIN top_names " " top_words)
file(WRITE ${COMPLETION} "# bash completion for ferrowisp ${VERSION}, generated from its help; do not edit.
_ferrowisp() {
  local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD-1]}
  local command='' word words
  for word in \"\${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do
    case $word in
    ${command_pattern}) command=$word; break ;;
    esac
  done
  case $prev in
  ${file_pattern}) mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;
  ${dir_pattern}) mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return ;;
  esac
  case $command in
${cases}    *) words=\"${top_words} ${command_words}\" ;;
  esac
  if [[ $cur == -* || -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")
  else
    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")
  fi
}
complete -o filenames -F _ferrowisp ferrowisp
")
