/*
 * Subscribes to one dataset at a time and passes its events on to its own observers, which
 * therefore stay registered when the dataset is exchanged or destroyed.
 */
#include "platform/data/data_source.h"

namespace dimesc::data {

TDataSource::TDataSource(std::string name, TDataSet* dataSet) : name_(std::move(name)) {
    setDataSet(dataSet);
}

TDataSource::~TDataSource() {
    // Ends the subscription, whose callback holds this object's address and must not outlive it.
    setDataSet(nullptr);
}

void TDataSource::setDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) {
        return;
    }
    if (dataSet_) {
        dataSet_->removeObserver(subscription_);
    }
    dataSet_ = dataSet;
    subscription_ = 0;
    if (dataSet_) {
        subscription_ =
            dataSet_->addObserver([this](TDataEvent event, const TField* field) { forward(event, field); });
    }
    // Observers hear of the switch only once the new dataset is in place, so they can read it at
    // once.
    forward(TDataEvent::DataChange, nullptr);
}

TDataSetState TDataSource::State() const {
    return dataSet_ ? dataSet_->State() : dsInactive;
}

int TDataSource::addObserver(Observer observer) {
    observers_.emplace_back(nextObserverId_, std::move(observer));
    return nextObserverId_++;
}

void TDataSource::removeObserver(int id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void TDataSource::forward(TDataEvent event, const TField* field) {
    if (event == TDataEvent::Destroying) {
        // The dataset goes away: forget it (it drops its observers itself) and tell ours.
        dataSet_ = nullptr;
        // Ids start at 1, so 0 means no subscription. Observers receive a DataChange and find no
        // dataset, instead of a Destroying event.
        subscription_ = 0;
        event = TDataEvent::DataChange;
    }
    // Iterating over a copy keeps the loop valid when an observer adds or removes entries.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) {
        observer(event, field);
    }
}

} // namespace dimesc::data
