// A dataset goods read while its answer arrives, piece by piece, is the dataset the loaded reply's
// goods gives; what cannot be read that way is left to the reply.
#include "services/common/PackedDataset.h"

#include "link/core/LinkSettings.h"
#include "link/dataset/ClientDataSet.h"
#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;

TClientDataSet People(int rows)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("id", TFieldType::ftInteger);
    cds.FieldDefs().Add("name", TFieldType::ftString, 40);
    cds.CreateDataSet();
    for (int i = 0; i < rows; ++i)
        cds.AppendRow({TFieldValue(std::int64_t{i}), TFieldValue("参会人" + std::to_string(i))});
    return cds;
}

/// The image of a reply with goods before and after the dataset goods `name` (a packet or, with
/// `block`, those bytes as they are).
Bytes ReplyImage(const TClientDataSet& cds, std::string_view name, const Bytes* block = nullptr)
{
    TVelParcel reply{std::string_view(kDefaultTransferKey)};
    reply.PutBooleanGoods("ProcessResult", true);
    reply.PutIntegerGoods("AllRecords", 7);
    Bytes zipped;
    EXPECT_TRUE(LZCompressMemory(cds.SaveToBytes().data(), cds.SaveToBytes().size(), zipped));
    reply.PutByteArrayGoods(name, block != nullptr ? *block : zipped);
    reply.PutStringGoods("After", "x");
    const auto image = reply.Image();
    return Bytes(image.begin(), image.end());
}

/// Shows `image` to the watch `piece` bytes at a time, as a commit does.
void Arrive(TArrivingDataset& arriving, const Bytes& image, std::size_t piece)
{
    for (std::size_t at = 0;; at = std::min(at + piece, image.size())) {
        arriving.Watch()(std::span(image).first(at), image.size());
        if (at == image.size())
            return;
    }
}

TVelParcel Loaded(const Bytes& image)
{
    TVelParcel reply{std::string_view(kDefaultTransferKey)};
    EXPECT_TRUE(reply.LoadFromMemory(image.data(), image.size()));
    return reply;
}

TEST(ArrivingDataset, ReadsTheGoodsWhileTheAnswerArrives)
{
    for (int rows : {1, 5000}) {
        const TClientDataSet people = People(rows);
        const Bytes image = ReplyImage(people, "PartofData");
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{100}, std::size_t{4096}, image.size()}) {
            if (piece == 1 && rows > 1)
                continue;
            SCOPED_TRACE(std::to_string(rows) + " rows, pieces of " + std::to_string(piece));
            TArrivingDataset arriving("PartofData");
            Arrive(arriving, image, piece);
            TClientDataSet cds;
            ASSERT_TRUE(arriving.TakeInto(Loaded(image), cds));
            EXPECT_EQ(cds.SaveToBytes(), people.SaveToBytes());
            EXPECT_FALSE(arriving.TakeInto(Loaded(image), cds)) << "taken twice";
        }
    }
}

TEST(ArrivingDataset, LeavesWhatItCannotReadToTheReply)
{
    const TClientDataSet people = People(300);
    const Bytes image = ReplyImage(people, "Dataset");
    const TVelParcel reply = Loaded(image);

    TArrivingDataset unseen("Dataset");
    TClientDataSet cds;
    EXPECT_FALSE(unseen.TakeInto(reply, cds)) << "no answer seen";
    EXPECT_FALSE(cds.Active());
    ASSERT_TRUE(LoadPackedGoods(reply, "Dataset", cds, &unseen));
    EXPECT_EQ(cds.SaveToBytes(), people.SaveToBytes());

    TArrivingDataset missing("Other");
    Arrive(missing, image, 4096);
    EXPECT_FALSE(missing.TakeInto(reply, cds)) << "no such goods";

    // The bytes seen are not the reply's: another answer in which the goods sits elsewhere.
    TVelParcel other{std::string_view(kDefaultTransferKey)};
    other.PutStringGoods("Before", "y");
    other.PutByteArrayGoods("Dataset", Bytes(300, 1));
    TArrivingDataset elsewhere("Dataset");
    Arrive(elsewhere, image, 4096);
    EXPECT_FALSE(elsewhere.TakeInto(other, cds));

    // A goods that does not decompress: the reply's own load reports it.
    const Bytes junk = {0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    const Bytes badImage = ReplyImage(people, "Dataset", &junk);
    TArrivingDataset bad("Dataset");
    Arrive(bad, badImage, 3);
    EXPECT_FALSE(bad.TakeInto(Loaded(badImage), cds));
    EXPECT_FALSE(LoadPackedGoods(Loaded(badImage), "Dataset", cds, &bad));
    EXPECT_EQ(cds.SaveToBytes(), people.SaveToBytes()) << "the dataset kept what it held";
}

}  // namespace
}  // namespace marlox
