#pragma once
// Every sentence the reference server says to the user or the admin, in one place: the server's message
// catalogue. The layers name a message by its function and fill in its values; none spells a text itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dimesc::server::texts {

// Credentials.
inline std::string credentialsUnchecked() {
    return "o banco de dados do servidor de aplicação não respondeu ao verificar as credenciais; tente "
           "novamente em alguns instantes";
}

// Access to companies.
inline std::string accessNeedsCredentials(std::string_view empresa) {
    return "Acesso negado à empresa " + std::string(empresa) +
           ": o servidor de aplicação exige usuário e senha.";
}
inline std::string accessDenied(std::string_view user, std::string_view empresa) {
    return "O usuário '" + std::string(user) + "' não tem acesso à empresa " + std::string(empresa) + ".";
}

// Load.
inline std::string busyMemory() {
    return "Servidor ocupado: a memória reservada às declarações está em uso. Tente novamente em alguns "
           "instantes.";
}
inline std::string busyArguments() {
    return "Servidor ocupado: a memória reservada aos pedidos em andamento está em uso. Tente novamente em "
           "alguns instantes.";
}
inline std::string deltaTooManyChanges(std::size_t changes, std::size_t limit) {
    return "traz " + std::to_string(changes) + " alterações; o limite é " + std::to_string(limit) +
           " alterações por chamada";
}
inline std::string busyDatabasePool(std::size_t connections) {
    return "Servidor ocupado: as " + std::to_string(connections) +
           " conexões com o banco de dados estão em uso; tente novamente.";
}

// The database.
inline std::string databaseConnectionLost(std::string_view database, std::string_view detail) {
    return "A conexão com o banco de dados '" + std::string(database) + "' foi perdida; tente novamente (" +
           std::string(detail) + ")";
}
inline std::string databaseFailure(std::string_view method, std::string_view detail) {
    return "Falha no banco de dados do servidor de aplicação em " + std::string(method) + ": " +
           std::string(detail);
}
inline std::string lookupFailure(std::string_view what, std::string_view detail) {
    return "Falha ao consultar " + std::string(what) + ": " + std::string(detail);
}

// Arguments: "METHOD: o argumento N (MEANING) PROBLEM."
inline std::string argumentRefused(std::string_view method, int position, std::string_view meaning,
                                   std::string_view problem) {
    return std::string(method) + ": o argumento " + std::to_string(position) + " (" + std::string(meaning) +
           ") " + std::string(problem) + ".";
}
inline std::string argumentMissing() {
    return "não foi enviado";
}
inline std::string argumentOfKind(std::string_view expected, std::string_view got) {
    return "deve ser " + std::string(expected) + ", mas veio " + std::string(got);
}
inline std::string argumentNotADate() {
    return "não é uma data válida";
}
inline std::string argumentNotLineText() {
    return "contém o caractere '|', que não pode constar de uma linha da declaração";
}
// `code` "U+001B"; `where` says where in the argument, or is empty.
inline std::string argumentHasControl(std::string_view where, std::string_view code) {
    return (where.empty() ? "" : std::string(where) + " ") + "contém um caractere de controle (" +
           std::string(code) + "), que não é aceito";
}
inline std::string deltaChangeField(std::size_t change, std::string_view field) {
    return "na alteração " + std::to_string(change) + ", em '" + std::string(field) + "',";
}
inline std::string argumentNotWholeNumber() {
    return "deve ser um número inteiro não negativo";
}
inline std::string windowTooWide(std::int64_t lines, std::int64_t first, std::int64_t last,
                                 std::int64_t limit) {
    return "pede " + std::to_string(lines) + " linhas (de " + std::to_string(first) + " a " +
           std::to_string(last) + "); o limite é " + std::to_string(limit) + " linhas por chamada";
}
inline std::string endBeforeStart(std::string_view end, std::string_view start) {
    return "(" + std::string(end) + ") é anterior à data inicial (" + std::string(start) + ")";
}

// The declaration and its pages.
inline std::string lineNotUtf8(std::size_t line) {
    return "A linha " + std::to_string(line) + " da declaração não é um texto UTF-8 válido.";
}
inline std::string lineTooLong(std::size_t line, std::size_t chars, std::size_t limit) {
    return "A linha " + std::to_string(line) + " da declaração tem " + std::to_string(chars) +
           " caracteres; o limite é " + std::to_string(limit) + ".";
}
inline std::string buildStoppedServerStopping() {
    return "A geração da declaração foi interrompida: o servidor está parando.";
}
inline std::string buildAbandoned() {
    return "A geração da declaração foi interrompida: a exportação foi abandonada.";
}
inline std::string linesAlreadyDelivered(std::int64_t first, std::int64_t last) {
    return "As linhas " + std::to_string(first) + " a " + std::to_string(last) +
           " da declaração já foram entregues e não são mais guardadas; exporte novamente.";
}
inline std::string unknownContinuation(std::string_view continuation) {
    return "A continuação '" + std::string(continuation) +
           "' não corresponde a nenhuma declaração em andamento; exporte novamente.";
}

inline std::string continuationOfAnotherRun() {
    return "pertence a uma exportação de outro usuário, empresa ou inscrição";
}

// The parameter record.
inline std::string deltaUnknownField(std::string_view field) {
    return "contém o campo desconhecido '" + std::string(field) + "'";
}
inline std::string deltaRepeatedField(std::string_view field) {
    return "repete o campo '" + std::string(field) + "'";
}
inline std::string deltaMissingField(std::string_view field) {
    return "não contém o campo '" + std::string(field) + "'";
}
inline std::string deltaValueCount(std::size_t change, std::size_t values, std::size_t fields) {
    return "traz na alteração " + std::to_string(change) + " " + std::to_string(values) + " valores para " +
           std::to_string(fields) + " campos";
}
inline std::string deltaValueTooLong(std::size_t change, std::string_view field, std::size_t chars,
                                     std::size_t size) {
    return "traz na alteração " + std::to_string(change) + " um valor de '" + std::string(field) + "' com " +
           std::to_string(chars) + " caracteres; o campo admite " + std::to_string(size);
}
inline std::string paramKey(std::string_view empresa, std::string_view inscricao) {
    return "da empresa '" + std::string(empresa) + "' e inscrição '" + std::string(inscricao) + "'";
}
inline std::string paramRecordExists(std::string_view key) {
    return "Já existe registro de parâmetros " + std::string(key) + ".";
}
inline std::string paramRecordGone(std::string_view key) {
    return "O registro de parâmetros " + std::string(key) +
           " não existe mais; carregue os parâmetros novamente.";
}
inline std::string paramRecordChangedByOther(std::string_view key) {
    return "O registro de parâmetros " + std::string(key) +
           " foi alterado por outro usuário depois de carregado; carregue os parâmetros novamente e refaça a "
           "alteração.";
}

} // namespace dimesc::server::texts
