#pragma once
// The text of the error being handled, for the line that reports it.
#include <exception>
#include <string>

namespace mirava::engine {

// Call only inside a catch block: what() of a std::exception, otherwise a Russian placeholder.
inline std::string CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    // Nothing of ours throws anything else; the line still says something went wrong.
    return "неизвестная ошибка";
  }
}

}  // namespace mirava::engine
