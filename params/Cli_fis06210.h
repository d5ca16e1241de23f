#pragma once
// The parameters screen "FIS06210" (Parâmetros Gerais - DIME -SC): edits the declaration parameters of
// the company and registration chosen on the export screen. It loads the record from the application
// server while it is created, saves it on Confirm, and hands what it shows to the twelve parameter
// values whenever it closes. It borrows the export screen's company, registration, connection and
// message catalogue.

#include <array>
#include <string>

#include "module/module_export.h"
#include "params/param_values.h"
#include "platform/data/client_dataset.h"
#include "platform/data/data_source.h"
#include "platform/library/base_screens.h"
#include "platform/ui/edit.h"
#include "platform/ui/std_controls.h"

namespace dimesc {

struct CodeList;

class TfrmParamDimeSc : public lib::TfrmRotiGeral {
  public:
    explicit TfrmParamDimeSc(ui::TComponent* owner);
    ~TfrmParamDimeSc() override;

    ui::TLabel lblEmpresa{this, "lblEmpresa", &grbDadosRel};
    ui::TEdit dbeEmpresa{this, "dbeEmpresa", &grbDadosRel};
    ui::TLabel lblClasVenc{this, "lblClasVenc", &grbDadosRel};
    ui::TEdit edtClasVenc{this, "edtClasVenc", &grbDadosRel};
    ui::TLabel lblTrab{this, "lblTrab", &grbDadosRel};
    ui::TEdit edtNmTrab{this, "edtNmTrab", &grbDadosRel};
    ui::TLabel lblTipoDeclaracao{this, "lblTipoDeclaracao", &grbDadosRel};
    ui::TComboBox cbbTipoDeclaracao{this, "cbbTipoDeclaracao", &grbDadosRel};
    ui::TLabel lblRegime{this, "lblRegime", &grbDadosRel};
    ui::TComboBox cbbRegime{this, "cbbRegime", &grbDadosRel};
    ui::TLabel lblConsolidada{this, "lblConsolidada", &grbDadosRel};
    ui::TComboBox cbbConsolidada{this, "cbbConsolidada", &grbDadosRel};
    ui::TLabel lblCentralizada{this, "lblCentralizada", &grbDadosRel};
    ui::TComboBox cbbCentralizada{this, "cbbCentralizada", &grbDadosRel};
    ui::TLabel lblMovimento{this, "lblMovimento", &grbDadosRel};
    ui::TComboBox cbbMovimento{this, "cbbMovimento", &grbDadosRel};
    ui::TLabel lblTributario{this, "lblTributario", &grbDadosRel};
    ui::TComboBox cbbTributario{this, "cbbTributario", &grbDadosRel};
    ui::TLabel lblEscContabil{this, "lblEscContabil", &grbDadosRel};
    ui::TComboBox cbbEscContabil{this, "cbbEscContabil", &grbDadosRel};
    ui::TLabel lblIncentivoFiscal{this, "lblIncentivoFiscal", &grbDadosRel};
    ui::TComboBox cbbIncentivoFiscal{this, "cbbIncentivoFiscal", &grbDadosRel};
    ui::TLabel lblInventario{this, "lblInventario", &grbDadosRel};
    ui::TComboBox cbbInventario{this, "cbbInventario", &grbDadosRel};
    ui::TLabel lblTpAtividade{this, "lblTpAtividade", &grbDadosRel};
    ui::TComboBox cbbTpAtividade{this, "cbbTpAtividade", &grbDadosRel};

    // The parameter record of the company and registration; the state of dtsParam decides between
    // inserting and editing on Confirm.
    data::TClientDataSet cdsParam{"cdsParam"};
    data::TDataSource dtsParam{"dtsParam"};

    void FormCreate(ui::TObject& sender) override;
    void FormActivate(ui::TObject& sender) override;
    void FormClose(ui::TObject& sender, ui::TCloseAction& action) override;
    void FormKeyDown(ui::TObject& sender, int& key, ui::TShiftState shift);
    void FormKeyPress(ui::TObject& sender, char32_t& key);
    void sbtConfirmaClick(ui::TObject& sender);
    void edtClasVencExit(ui::TObject& sender);
    void edtClasVencKeyPress(ui::TObject& sender, char32_t& key);
    void edtNmTrabKeyPress(ui::TObject& sender, char32_t& key);
    void Vd_Param();

    // A failure while the screen is being created (the load) goes to the host's error display and the
    // screen still opens, as the familiar toolkit does with its creation handler.
    void DoCreate() override;

  private:
    static constexpr std::size_t InputCount = 12;
    // The twelve inputs in their fixed order: rows, tab order, validation and hand-off all follow it.
    std::array<ui::TWinControl*, InputCount> inputsInOrder();
    std::array<std::string, InputCount> shownTexts() const;

    void createLayout();
    void createDataset();
    void connectHandlers();
    void loadRecord();
    void selectStored(ui::TComboBox& list, const CodeList& codes);
    std::string stored(std::string_view field) const;
    void writeRecord();
    void sendChanges();
};

// Module data of this unit: the instance created last (null once it is freed), and a text exported for
// the host that the module itself never sets or reads.
extern DIMESC_EXPORT TfrmParamDimeSc* frmParamDimeSc;
extern DIMESC_EXPORT std::string stIDRegistro;

} // namespace dimesc

extern "C" {
// Opens a new parameters screen modally; returns when it has closed.
DIMESC_EXPORT void CriaParamDimeSc();
}
