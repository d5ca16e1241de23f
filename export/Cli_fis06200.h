/*
 * Lays out the state and the event surface of one export window. A tax, a company and one of its
 * registrations are chosen through code fields with search buttons, and each field has separate
 * handlers for a change of text, for leaving it and for the steps around a search. Handlers
 * receive little beyond the sender, so what passes from one step to the next lives in the window's
 * controls, queries and datasets. Apart from the window, the module shares a pointer and two flags
 * at namespace scope and offers two entry points with C linkage, which can be found by their
 * unmangled names.
 */
#pragma once
// The export screen "FIS06200" (DIME - SC): the module's main window, its entry and its module data.
// One class, implemented across files by concern: entry and lifecycle (entry.cpp, layout.cpp),
// selection (selection.cpp), period (period.cpp), statements (statements.cpp), magnetic book
// (magnetic_book.cpp), export run (export_run.cpp), export click (export_click.cpp).

#include <string>
#include <string_view>

#include "module/module_export.h"
#include "params/param_values.h"
#include "platform/data/client_dataset.h"
#include "platform/data/data_source.h"
#include "platform/db/query.h"
#include "platform/library/base_screens.h"
#include "platform/library/date_edit_plus.h"
#include "platform/library/lookup.h"
#include "platform/net/net_connection.h"
#include "platform/ui/edit.h"
#include "platform/ui/std_controls.h"

namespace dimesc {

// Member order matters here. The base is built first, which makes grbDadosRel and panBotoes
// available to the initializers below, then the members are built from top to bottom and destroyed
// in reverse. A control must therefore stay below the container whose address it takes.
class TfrmDimeSC : public lib::TfrmPadrImportExport {
  public:
    // The member initializers have finished before the constructor body starts, so code in the
    // body can use any control, query or dataset of the window. Being explicit, it stops a bare
    // component pointer from turning into a window by accident.
    explicit TfrmDimeSC(ui::TComponent* owner);

    // Tax, company and registration.
    ui::TLabel lblImposto{this, "lblImposto", &grbDadosRel};
    ui::TMaskEdit medCdImposto{this, "medCdImposto", &grbDadosRel};
    lib::TBtnPesquisa btpImposto{this, "btpImposto", &grbDadosRel};
    ui::TEdit edtNmImposto{this, "edtNmImposto", &grbDadosRel};
    ui::TLabel lblEmpresa{this, "lblEmpresa", &grbDadosRel};
    ui::TMaskEdit medCdEmpresa{this, "medCdEmpresa", &grbDadosRel};
    lib::TBtnPesquisa btpEmpresa{this, "btpEmpresa", &grbDadosRel};
    ui::TEdit edtNmEmpresa{this, "edtNmEmpresa", &grbDadosRel};
    ui::TLabel lblInscricao{this, "lblInscricao", &grbDadosRel};
    ui::TEdit edtNrInscricao{this, "edtNrInscricao", &grbDadosRel};
    lib::TBtnPesquisa btpInscricao{this, "btpInscricao", &grbDadosRel};

    // Reference period.
    ui::TLabel Label3{this, "Label3", &grbDadosRel};
    lib::TDateEditPlus depMesInicial{this, "depMesInicial", &grbDadosRel};
    ui::TLabel Label4{this, "Label4", &grbDadosRel};
    lib::TDateEditPlus depMesFinal{this, "depMesFinal", &grbDadosRel};

    // Magnetic book.
    ui::TLabel lblLivroMag{this, "lblLivroMag", &grbDadosRel};
    ui::TMaskEdit medCdLivroMag{this, "medCdLivroMag", &grbDadosRel};
    lib::TBtnPesquisa BtnLivroMag{this, "BtnLivroMag", &grbDadosRel};
    ui::TEdit edtNmLivroMag{this, "edtNmLivroMag", &grbDadosRel};

    // Accounting statements.
    ui::TGroupBox GroupBox1{this, "GroupBox1", &grbDadosRel};
    // Sits inside GroupBox1 and holds the four statement rows, giving a chain of grbDadosRel,
    // GroupBox1, grbDre, row control. Moving this line above GroupBox1 would still compile, but
    // would hand over the address of a container not yet built.
    ui::TGroupBox grbDre{this, "grbDre", &GroupBox1};
    ui::TLabel lblAtivo{this, "lblAtivo", &grbDre};
    ui::TMaskEdit medAtivo{this, "medAtivo", &grbDre};
    lib::TBtnPesquisa btpAtivo{this, "btpAtivo", &grbDre};
    ui::TEdit edtNmAtivo{this, "edtNmAtivo", &grbDre};
    ui::TLabel lblPassivo{this, "lblPassivo", &grbDre};
    ui::TMaskEdit medPassivo{this, "medPassivo", &grbDre};
    lib::TBtnPesquisa btpPassivo{this, "btpPassivo", &grbDre};
    ui::TEdit edtNmPassivo{this, "edtNmPassivo", &grbDre};
    ui::TLabel lblDre{this, "lblDre", &grbDre};
    ui::TMaskEdit medDre{this, "medDre", &grbDre};
    lib::TBtnPesquisa btpDre{this, "btpDre", &grbDre};
    ui::TEdit edtNmDre{this, "edtNmDre", &grbDre};
    ui::TLabel lblDespesas{this, "lblDespesas", &grbDre};
    ui::TMaskEdit medDespesas{this, "medDespesas", &grbDre};
    lib::TBtnPesquisa btpDespesas{this, "btpDespesas", &grbDre};
    ui::TEdit edtNmDespesas{this, "edtNmDespesas", &grbDre};
    ui::TLabel lblDtContab{this, "lblDtContab", &GroupBox1};
    // Takes GroupBox1 as its container, not grbDre, so a change applied only to the children of
    // grbDre does not reach this date or chkBalancoPat.
    lib::TDateEditPlus depDtContab{this, "depDtContab", &GroupBox1};
    ui::TCheckBox chkBalancoPat{this, "chkBalancoPat", &GroupBox1};

    // File name.
    ui::TLabel Label1{this, "Label1", &grbDadosRel};
    ui::TEdit edtNmArquivo{this, "edtNmArquivo", &grbDadosRel};

    // Parameters button.
    ui::TButtonFlat sbtParam{this, "sbtParam", &panBotoes};

    // Datasets, lookup queries and the connection.
    data::TClientDataSet cdsRegistros{"cdsRegistros"};
    // Unlike the controls, the data objects get a name but no owner or container. They live and
    // die as plain members of the window, so a pointer or reference to one must not outlive it.
    data::TClientDataSet cdsDemonstrativos{"cdsDemonstrativos"};
    data::TDataSource dtsDemonstrativos{"dtsDemonstrativos"};
    data::TClientDataSet cdsLivroMag{"cdsLivroMag"};
    data::TDataSource dtsLivro{"dtsLivro"};
    data::TClientDataSet cdsVfLivroMagnetico{"cdsVfLivroMagnetico"};
    db::TADOIBQuery qryImposto{"qryImposto"};
    // Declared after qryImposto and so destroyed before it; the other query and source pairs keep
    // the same order. A source that refers to its query then never outlasts it.
    data::TDataSource dtsImposto{"dtsImposto"};
    db::TADOIBQuery qryEmpresa{"qryEmpresa"};
    data::TDataSource dtsEmpresa{"dtsEmpresa"};
    // State and municipal registrations have separate query objects. registrationQuery() hands out
    // a reference to the one in use, so code that works on the registration should go through it
    // instead of naming either query: with indicator "M" that is qryInscrMunicip, with any other
    // value this one.
    db::TADOIBQuery qryInscrEstad{"qryInscrEstad"};
    data::TDataSource dtsInscrEstad{"dtsInscrEstad"};
    db::TADOIBQuery qryInscrMunicip{"qryInscrMunicip"};
    data::TDataSource dtsInscrMuni{"dtsInscrMuni"};
    // As the last data member it is destroyed first, while the queries and datasets above still
    // exist. Their destructors must not count on this connection.
    net::TNetConnection netArqDig{"netArqDig"};

    // Lifecycle.
    void FormCreate(ui::TObject& sender) override;
    void FormActivate(ui::TObject& sender) override;
    // The action is passed by reference, so the handler can replace the caller's choice of what
    // closing does to the window.
    void FormClose(ui::TObject& sender, ui::TCloseAction& action) override;
    void FormDestroy(ui::TObject& sender) override;
    // Takes the connection itself, not a general ui::TObject, so it cannot stand in for the
    // control handlers around it.
    void netArqDigBeforeConnect(net::TNetConnection& sender);

    // Tax, company and registration.
    void Vd_Imposto(bool required);
    void Vd_Empresa(bool required);
    void Vd_Inscricao(bool required);
    void medCdImpostoExit(ui::TObject& sender);
    void medCdEmpresaExit(ui::TObject& sender);
    void edtNrInscricaoExit(ui::TObject& sender);
    void medCdImpostoChange(ui::TObject& sender);
    void medCdEmpresaChange(ui::TObject& sender);
    void edtNrInscricaoChange(ui::TObject& sender);
    // Runs ahead of the search and answers through proceed, which is a reference; the matching
    // AfterPesq handler has no such flag and cannot call the search off.
    void btpImpostoBeforePesq(ui::TObject& sender, bool& proceed);
    void btpImpostoAfterPesq(ui::TObject& sender);
    void btpEmpresaBeforePesq(ui::TObject& sender, bool& proceed);
    void btpEmpresaAfterPesq(ui::TObject& sender);
    void btpInscricaoBeforePesq(ui::TObject& sender, bool& proceed);
    void btpInscricaoAfterPesq(ui::TObject& sender);

    // Reference period.
    void Vd_Data(bool required);
    void depMesInicialExit(ui::TObject& sender);
    void depMesFinalExit(ui::TObject& sender);
    void grbDadosRelExit(ui::TObject& sender);

    // Accounting statements.
    void chkBalancoPatClick(ui::TObject& sender);
    // Only this statement code has a Vd_ method of its own; the liabilities, result and expense
    // codes share lookupStatement().
    void Vd_Ativo(bool required);
    void medAtivoExit(ui::TObject& sender);
    void medPassivoExit(ui::TObject& sender);
    void medDreExit(ui::TObject& sender);
    void medDespesasExit(ui::TObject& sender);
    void btpAtivoBeforePesq(ui::TObject& sender, bool& proceed);
    void btpPassivoBeforePesq(ui::TObject& sender, bool& proceed);
    void btpDreBeforePesq(ui::TObject& sender, bool& proceed);
    void btpDespesasBeforePesq(ui::TObject& sender, bool& proceed);
    void btpAtivoAfterPesq(ui::TObject& sender);
    void btpPassivoAfterPesq(ui::TObject& sender);
    void btpDreAfterPesq(ui::TObject& sender);
    void btpDespesasAfterPesq(ui::TObject& sender);
    void medAtivoChange(ui::TObject& sender);
    void medPassivoChange(ui::TObject& sender);
    void medDreChange(ui::TObject& sender);
    void medDespesasChange(ui::TObject& sender);
    void depDtContabExit(ui::TObject& sender);

    // Magnetic book.
    void BtnLivroMagClick(ui::TObject& sender);
    void medCdLivroMagExit(ui::TObject& sender);
    void Vd_LivroMagnetico();
    void medCdLivroMagChange(ui::TObject& sender);

    // Export.
    void AbreQuerys();
    void sbtImportExportClick(ui::TObject& sender);
    // The key is a reference, so the handler can change what the caller goes on with. It holds a
    // whole code point: "ç" arrives as the single value U+00E7, although it takes two bytes in
    // UTF-8.
    void edtNmArquivoKeyPress(ui::TObject& sender, char32_t& key);

    // Parameters.
    void sbtParamClick(ui::TObject& sender);

    // The collecting-body indicator of the selected tax (the current row of qryImposto).
    std::string indicator() const;
    // The registration query the indicator asks for: municipal for "M", state otherwise.
    db::TADOIBQuery& registrationQuery();

  private:
    void createLayout();
    void createQueries();
    void createDatasets();
    void connectHandlers();
    // The one-code lookup of a statement field (liabilities, result statement, expense detail).
    void lookupStatement(ui::TMaskEdit& code, ui::TEdit& name);
    // The view in all does not own its characters. They must stay alive for the whole call, and an
    // implementation that keeps the text longer has to copy it.
    void loadStatementTypes(const std::string& code, std::string_view all);
    // Code and name travel as a pair from the same row, for example medDre with edtNmDre. The
    // compiler cannot catch a mixed pair, since the rows use the same two types.
    void takePickedStatement(ui::TMaskEdit& code, ui::TEdit& name);
    void clearNameWhenBlank(ui::TMaskEdit& code, ui::TEdit& name);
    void setStatementControlsEnabled(bool enabled);
};

// Module data of this unit.
DIMESC_EXPORT extern TfrmDimeSC* frmDimeSC;
// Only declared here; a single source file must define it and give it its value. It exists once
// per module, not once per window, so it keeps its value when a window is destroyed.
DIMESC_EXPORT extern bool boIdCriado;
// A plain bool gives no synchronization, so code on different threads must not read and write it
// without ordering of its own.
DIMESC_EXPORT extern bool boCriaParam;

} // namespace dimesc

extern "C" {
// The module entry the host calls: opens the export screen.
DIMESC_EXPORT void IniProc();
// Opens the export screen, or brings it back when it is open.
DIMESC_EXPORT void CriaArqDig();
}
