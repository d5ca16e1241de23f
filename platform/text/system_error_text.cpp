/*
 * Turns an errno value into a Portuguese phrase by searching a fixed table, and falls back to the
 * error's symbolic name, or its number, when the table has no entry.
 */
#include "platform/text/system_error_text.h"

#include <cerrno>
#include <cstring>

namespace dimesc::text {

namespace {

struct Cause {
    int error;
    const char* text;
};

// Entries use the symbolic constants because the numbers differ between platforms. The phrases
// start in lower case and have no full stop, since callers place them inside a longer message. The
// scan below stops at the first match, so a second entry with the same value would never be used;
// on Linux EWOULDBLOCK equals EAGAIN and is already covered.
constexpr Cause Causes[] = {
    {EPERM, "operação não permitida"},
    {ENOENT, "arquivo ou pasta inexistente"},
    {EINTR, "a chamada foi interrompida"},
    {EIO, "erro de entrada e saída no dispositivo"},
    {ENXIO, "dispositivo ou endereço inexistente"},
    {EBADF, "arquivo não aberto"},
    {EAGAIN, "recurso temporariamente indisponível"},
    {ENOMEM, "memória insuficiente"},
    {EACCES, "permissão negada"},
    {EBUSY, "dispositivo ou recurso ocupado"},
    {EEXIST, "o arquivo já existe"},
    {EXDEV, "os dois caminhos estão em sistemas de arquivos diferentes"},
    {ENOTDIR, "uma parte do caminho não é uma pasta"},
    {EISDIR, "é uma pasta, não um arquivo"},
    {EINVAL, "argumento inválido"},
    {ENFILE, "arquivos abertos demais no sistema"},
    {EMFILE, "arquivos abertos demais neste programa"},
    {ENOTTY, "não é um terminal"},
    {ETXTBSY, "o arquivo está em uso"},
    {EFBIG, "arquivo grande demais"},
    {ENOSPC, "não há espaço livre no disco"},
    {EROFS, "sistema de arquivos somente leitura"},
    {EMLINK, "ligações demais"},
    {EPIPE, "a outra ponta fechou a conexão"},
    {ENAMETOOLONG, "nome de arquivo longo demais"},
    {ENOLCK, "não há travas disponíveis"},
    {ENOTEMPTY, "a pasta não está vazia"},
    {ELOOP, "ligações simbólicas demais no caminho"},
    {EDQUOT, "a cota de disco foi excedida"},
    {ESTALE, "o arquivo na rede não existe mais (referência obsoleta)"},
    {EADDRINUSE, "o endereço já está em uso"},
    {EADDRNOTAVAIL, "o endereço não pertence a esta máquina"},
    {ENETDOWN, "a rede está fora do ar"},
    {ENETUNREACH, "rede inalcançável"},
    {ECONNABORTED, "a conexão foi abortada"},
    {ECONNRESET, "a conexão foi encerrada pela outra ponta"},
    {ENOTCONN, "não conectado"},
    {ETIMEDOUT, "tempo esgotado"},
    {ECONNREFUSED, "conexão recusada"},
    {EHOSTUNREACH, "máquina inalcançável pela rede"},
};

} // namespace

// errno should be read right after the failed call, before another library call can change it.
std::string systemErrorText(int error) {
    for (const Cause& cause : Causes) {
        if (cause.error == error) {
            return cause.text;
        }
    }
    // A GNU extension that gives the constant's name, or null for a number it does not know.
    // ECHILD, absent from the table, becomes "erro do sistema ECHILD"; an unknown 9999 becomes
    // "erro do sistema 9999".
    const char* name = strerrorname_np(error);
    return "erro do sistema " + (name != nullptr ? std::string(name) : std::to_string(error));
}

} // namespace dimesc::text
