# Removes STAMP when any of OUTPUTS (separated by "|") is missing, so that the rule producing
# them runs again.
string(REPLACE "|" ";" outputs "${OUTPUTS}")
foreach(output IN LISTS outputs)
  if(NOT EXISTS "${output}")
    file(REMOVE "${STAMP}")
    break()
  endif()
endforeach()
