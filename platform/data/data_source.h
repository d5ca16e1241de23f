#pragma once
// TDataSource: the link between a dataset and whatever shows it (pick lists, data-aware controls).

#include "platform/data/dataset.h"

namespace dimesc::data {

class TDataSource {
  public:
    using Observer = TDataSet::Observer;

    explicit TDataSource(std::string name = {}, TDataSet* dataSet = nullptr);
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;
    ~TDataSource();

    const std::string& Name() const { return name_; }
    TDataSet* DataSet() { return dataSet_; }
    const TDataSet* DataSet() const { return dataSet_; }
    void setDataSet(TDataSet* dataSet);
    // The dataset's state; dsInactive without a dataset.
    TDataSetState State() const;

    // Told of every change of the dataset (and of a change of dataset, as a DataChange).
    int addObserver(Observer observer);
    void removeObserver(int id);

  private:
    void forward(TDataEvent event, const TField* field);

    std::string name_;
    TDataSet* dataSet_ = nullptr;
    int subscription_ = 0;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserverId_ = 1;
};

} // namespace dimesc::data
