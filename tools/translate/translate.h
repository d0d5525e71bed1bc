// The translator: assembled guest listings to C++ routines that follow the translated-routine
// conventions of runtime/dispatch/translated.h, plus the list of routines and their instruction
// addresses from which the dispatcher builds its page lookups.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/asm/asm.h"

struct TranslateOptions {
    std::string prefix = "quenmarsh";  // file names: <prefix>_routines.h, <prefix>_registry.cpp
    std::string name_space;           // wraps every generated name when not empty
    bool empty = false;               // registry and header only, no routines
};

// The source file a listing's routines go to: "<bank folder>_<listing name>.cpp",
// e.g. generated/bank00/body_0028.lst gives "bank00_body_0028.cpp".
std::string translate_output_name(const std::string& listing_path);

// Translates the program. files receives file name -> contents: one source per listing file that
// holds routines, the header declaring every routine and the registration, and the registry.
// Problems are appended to errors as "file:line: message"; returns true when there is none.
bool translate_program(const AsmProgram& program, const TranslateOptions& options,
                       std::map<std::string, std::string>* files, std::vector<std::string>* errors);
