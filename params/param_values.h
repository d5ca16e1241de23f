#pragma once
// The twelve parameter values: the texts the parameters screen showed when it last closed. The export
// screen clears them whenever its registration changes; the export run sends them (cut, see below).

#include <array>
#include <string>

#include "module/module_export.h"

namespace dimesc {

DIMESC_EXPORT extern std::string stClasse;
DIMESC_EXPORT extern std::string stNumTrab;
DIMESC_EXPORT extern std::string stTipoDeclaracao;
DIMESC_EXPORT extern std::string stTipoRegime;
DIMESC_EXPORT extern std::string stConsolidada;
DIMESC_EXPORT extern std::string stCentralizada;
DIMESC_EXPORT extern std::string stMovimento;
DIMESC_EXPORT extern std::string stTributario;
DIMESC_EXPORT extern std::string stEscContabil;
DIMESC_EXPORT extern std::string stIncFiscal;
DIMESC_EXPORT extern std::string stGerInventario;
DIMESC_EXPORT extern std::string stTpAtividade;

inline constexpr int ParamValueCount = 12;
// The twelve in their fixed order: clearing, the export's blank test and the hand-off all use it.
const std::array<std::string*, ParamValueCount>& paramValuesInOrder();

void clearParamValues();
bool anyParamValueBlank();

// The first n characters of a value (fewer when it is shorter): how the export cuts the list texts.
std::string firstChars(const std::string& value, std::size_t n);

} // namespace dimesc
