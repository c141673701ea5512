// A shared library opened while the program runs, for what only some runs need: the program
// starts without loading it and its dependencies, and a library that is missing or broken is a
// sentence that names it rather than a program that does not start. It stays open until the
// process ends.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>
#include <utility>

namespace base {

class Library {
  public:
    // Opens `file`: a path, or a file name searched for as the dynamic linker searches for the
    // libraries a program is linked with. Every symbol is bound at once, so one that is missing
    // fails here and not in the middle of a call, and a file that ends inside its code or data
    // (a copy cut short) fails here rather than at the first touch of what is missing. `what`
    // names the library in sentences ("the speech library").
    static Result<Library> open(std::string_view what, const std::string& file);

    // What open() refuses before the dynamic linker reads the file (one that cannot be read,
    // is no library of this machine or is cut short), told without loading anything: a program
    // can learn early, and at once, that a library it opens later cannot be had.
    static Result<> check(std::string_view what, const std::string& file);

    // The address of `name` in the library or in what it depends on.
    Result<void*> symbol(const char* name) const;

    // `symbol` as a function of type F (a type, not a pointer: `function<int(int)>`).
    template <class F> Result<F*> function(const char* name) const {
        void* address = TRY(symbol(name));
        return reinterpret_cast<F*>(address);
    }

    // For what the program cannot go on without: what was opened, or the process ends with the
    // error's sentence on standard error.
    template <class T> static T required(Result<T> opened) {
        if (!opened) end_without(opened.error());
        return std::move(*opened);
    }

  private:
    [[noreturn]] static void end_without(const std::string& reason);

    Library(std::string what, void* handle) : what_(std::move(what)), handle_(handle) {}

    std::string what_;
    void* handle_ = nullptr;
};

} // namespace base

// A table of a library's functions, each a member named and typed as the library's header
// declares it. With the functions listed as `#define NAMES(F) F(first) F(second)`:
//   struct Table { NAMES(BASE_LIBRARY_FUNCTION) };
// and, where a base::Library `library` and a Table `table` are in scope in a function that
// returns a Result, `NAMES(BASE_LIBRARY_BIND)` finds every one or returns the error.
#define BASE_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
#define BASE_LIBRARY_BIND(name) table.name = TRY(library.function<decltype(::name)>(#name));
