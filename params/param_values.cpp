/*
 * Keeps the parameter values as globals and reaches them through one table of pointers, so that
 * clearing and the blank test act on the variables themselves.
 */
#include "params/param_values.h"

#include "platform/library/utils.h"

namespace dimesc {

std::string stClasse;
std::string stNumTrab;
std::string stTipoDeclaracao;
std::string stTipoRegime;
std::string stConsolidada;
std::string stCentralizada;
std::string stMovimento;
std::string stTributario;
std::string stEscContabil;
std::string stIncFiscal;
std::string stGerInventario;
std::string stTpAtividade;

const std::array<std::string*, ParamValueCount>& paramValuesInOrder() {
    // The table must list exactly ParamValueCount pointers: one too few would leave a null pointer
    // at the end, which both loops would dereference.
    static const std::array<std::string*, ParamValueCount> values{
        &stClasse,    &stNumTrab,    &stTipoDeclaracao, &stTipoRegime, &stConsolidada,   &stCentralizada,
        &stMovimento, &stTributario, &stEscContabil,    &stIncFiscal,  &stGerInventario, &stTpAtividade,
    };
    return values;
}

void clearParamValues() {
    for (std::string* value : paramValuesInOrder()) {
        value->clear();
    }
}

bool anyParamValueBlank() {
    for (const std::string* value : paramValuesInOrder()) {
        if (lib::EmptyString(*value)) {
            return true;
        }
    }
    return false;
}

std::string firstChars(const std::string& value, std::size_t n) {
    // Positions passed to lib::Copy start at 1, so "ABC" with n = 2 gives "AB".
    return lib::Copy(value, 1, n);
}

} // namespace dimesc
