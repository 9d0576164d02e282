# Writes a program's manual page from what its --help prints, compressed as
# Debian's manual pages are (gzip -9n: no name, no time stamp).
#   cmake -DPROGRAM=<file> -DNAME=<command> -DSUMMARY=<one line> -DVERSION=<v>
#         -DSEE_ALSO=<command,...> -DOUTPUT=<page.1.gz> -P manual-page.cmake
execute_process(COMMAND "${PROGRAM}" --help RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${NAME} --help ended with ${status} and printed no usage: ${errors}")
endif()

# Text as roff takes it: backslashes and minus signs escaped, no line read as a request.
function(_kav_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

_kav_roff("${help}" body)
_kav_roff("${SUMMARY}" summary)
string(TOUPPER "${NAME}" title)
string(REPLACE "," ";" others "${SEE_ALSO}")
set(see_also)
foreach(other IN LISTS others)
  if(NOT other STREQUAL NAME)
    _kav_roff("${other}" other)
    list(APPEND see_also "\\fB${other}\\fR(1)")
  endif()
endforeach()
list(JOIN see_also ", " see_also)
_kav_roff("${NAME}" name)
string(REGEX REPLACE "\n$" "" body "${body}")
file(WRITE "${OUTPUT}.in" ".TH ${title} 1 \"\" \"Kavelin ${VERSION}\" \"Kavelin\"
.SH NAME
${name} \\- ${summary}
.SH DESCRIPTION
.nf
${body}
.fi
.SH SEE ALSO
${see_also}
")
execute_process(COMMAND gzip -9n -c "${OUTPUT}.in" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
file(REMOVE "${OUTPUT}.in")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the manual page of ${NAME} could not be compressed")
endif()
