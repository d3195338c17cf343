/*
 * Writes a small result folder of five individuals, 7, 3, 9, 4 and 8, for the plot tests. The
 * count, percent, similarity and herd tables use CRLF line ends and ids padded with spaces. The
 * log holds two runs. When network is true, edges and nodes files are added, with individual 7
 * named "Ama & <Bo>" so that escaping gets tested. The tests compare against these exact numbers,
 * so changing any of them changes their expected results.
 */
#include "tests/plots/plot_study.h"

#include "tests/support/test_support.h"

using namespace kelvo;

namespace kelvo::plot_testing {

void writePlotStudy(const std::filesystem::path& folder, bool network) {
    using testing_support::writeFile;
    // Line r, cell c: the value of column c's individual with line r's.
    writeFile(folder / "Kelvo1.csv",
              "Animal_IDs,7,3,9,4,8\r\n"
              " 7 ,40,2,0,0,36\r\n"
              " 3 ,2,16,13,5,0\r\n"
              " 9 ,0,13,16,5,0\r\n"
              " 4 ,0,5,5,17,0\r\n"
              " 8 ,36,0,0,0,40\r\n");
    writeFile(folder / "PERCENT.csv",
              "Animal_IDs,7,3,9,4,8\r\n"
              " 7 ,100,12.5,0,0,90\r\n"
              " 3 ,0,100,80,30,0\r\n"
              " 9 ,0,80,100,30,0\r\n"
              " 4 ,0,30,30,100,0\r\n"
              " 8 ,90,0,0,0,100\r\n");
    writeFile(folder / "SIMILAR.csv",
              "Animal_IDs,7,3,9,4,8\r\n"
              " 7 ,1,0,0,0,1\r\n"
              " 3 ,0,1,1,0,0\r\n"
              " 9 ,0,1,1,0,0\r\n"
              " 4 ,0,0,0,1,0\r\n"
              " 8 ,1,0,0,0,1\r\n");
    // Two herds with templates 9 and 3; Yes marks a member, and 4 is a member of both.
    writeFile(folder / "HERDS.csv",
              "Assigned_Herd(YES/NO),Template_IndividualID,Individual_ID,Percent_Similarity_Pattern\r\n"
              "No,9,7,0\r\nNo,9,3,50\r\nYes,9,9,100\r\nYes,9,4,50\r\nNo,9,8,0\r\n"
              "Yes,3,7,50\r\nYes,3,3,100\r\nNo,3,9,0\r\nYes,3,4,50\r\nNo,3,8,0\r\n");
    // Two runs, each closed by a rule of equals signs.
    writeFile(folder / "Kelvo1.log",
              "\r\nAssociation routines completed at 10:00:00 on 01/02/26 using /old/study.csv\r\n"
              "============================================================\r\n"
              "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using /data/elk.csv\r\n"
              "Parameters: \r\n     Temporal threshold = 50\r\n     Spatial threshold = 500\r\n\r\n"
              "5 individuals found \r\n123 records read from input data set \r\n"
              "Total Templates found: 2\r\n"
              "============================================================\r\n");
    // Without network files the readers see only these tables.
    if (!network) return;
    // The sri column is dates_together over dates_both + dates_only1 + dates_only2: 1/16 = 0.0625,
    // 5/10 = 0.5, 3/12 = 0.25 and 1/10 = 0.1. A pair with no line, such as 9-8, has no edge.
    writeFile(folder / "Kelvo1_edges.csv",
              "ID1,ID2,name1,name2,fix_pairs,dates_together,dates_both,dates_only1,dates_only2,sri,hwi,"
              "percent_1_with_2,percent_2_with_1\n"
              "7,3,\"Ama & <Bo>\",3,2,1,4,6,6,0.0625,0.1,12.5,0\n"
              "7,8,\"Ama & <Bo>\",8,36,5,8,1,1,0.5,0.55,90,90\n"
              "3,9,3,9,13,3,9,1,2,0.25,0.3,80,80\n"
              "3,4,3,4,5,1,8,2,0,0.1,0.11,30,30\n");
    // The herds column lists template ids joined by semicolons: 4 lists 9;3, and 8 lists none.
    writeFile(folder / "Kelvo1_nodes.csv",
              "ID,name,fixes,dates,association_frequency,template,herds\n"
              "7,\"Ama & <Bo>\",20,10,2,0,3\n3,3,8,10,2,1,3\n9,9,8,10,2,1,9\n4,4,9,10,1,0,9;3\n8,8,20,10,2,0,\n");
}

}  // namespace kelvo::plot_testing
