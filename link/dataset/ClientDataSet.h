#pragma once
// TClientDataSet and TFDMemTable: the two dataset forms that travel inside parcels.
//
// Both run on TDataSetCore and differ in their packet magic and in the names of the change-log
// operations: the client dataset merges its log (MergeChangeLog), the memory table commits it
// (CommitUpdates). The memory table reads either packet form ("automatic format detection");
// the client dataset reads only its own.

#include "link/dataset/DataSetCore.h"

namespace marlox {

class TClientDataSet : public TDataSetCore {
public:
    TClientDataSet() noexcept : TDataSetCore(TPacketKind::ClientDataSet) {}

    /// The change log as a dataset of its own (see TDataSetCore::BuildDeltaInto), open and
    /// read-only; empty with the same fields when nothing changed. Throws when closed.
    TClientDataSet Delta() const;
    /// The packet of this dataset (SaveToBytes).
    std::vector<std::uint8_t> Data() const { return SaveToBytes(); }
    /// Loads a packet (LoadFromBytes).
    void SetData(std::span<const std::uint8_t> packet) { LoadFromBytes(packet); }
    /// Copy of fields, records and change log (both datasets are separate afterwards).
    void CopyFrom(const TDataSetCore& source);
};

class TFDMemTable : public TDataSetCore {
public:
    TFDMemTable() noexcept : TDataSetCore(TPacketKind::FDMemTable) {}

    /// Makes the logged changes the base data (the memory table's name for MergeChangeLog).
    void CommitUpdates() { MergeChangeLog(); }
    /// The change log as a client dataset, as TClientDataSet::Delta.
    TClientDataSet Delta() const;
    /// Copy of fields, records and change log of another dataset (either form).
    void CopyFrom(const TDataSetCore& source);

protected:
    bool AcceptsPacketKind(TPacketKind) const noexcept override { return true; }
};

}  // namespace marlox
