#pragma once
// The cause of a failed system call in Portuguese, for every message a user or an admin reads: the C
// library's own texts are English.

#include <string>

namespace dimesc::text {

// The cause for an errno value, as a phrase to follow "...: " ("sistema de arquivos somente leitura").
std::string systemErrorText(int error);

} // namespace dimesc::text
