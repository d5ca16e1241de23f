#pragma once
// The twelve parameter values: the texts the parameters screen showed when it last closed. The export
// screen clears them whenever its registration changes; the export run sends them (cut, see below).

#include <string>

namespace dimesc {

extern std::string stClasse;
extern std::string stNumTrab;
extern std::string stTipoDeclaracao;
extern std::string stTipoRegime;
extern std::string stConsolidada;
extern std::string stCentralizada;
extern std::string stMovimento;
extern std::string stTributario;
extern std::string stEscContabil;
extern std::string stIncFiscal;
extern std::string stGerInventario;
extern std::string stTpAtividade;

// The twelve in their fixed order: clearing, the export's blank test and the hand-off all use it.
std::string* const* paramValuesInOrder(); // 12 pointers
inline constexpr int ParamValueCount = 12;

void clearParamValues();
bool anyParamValueBlank();

// The first n characters of a value (fewer when it is shorter): how the export cuts the list texts.
std::string firstChars(const std::string& value, std::size_t n);

} // namespace dimesc
