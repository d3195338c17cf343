library(testthat)
library(kelvo)
test_check("kelvo")
