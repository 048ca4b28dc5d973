library(testthat)
library(kovra)

test_check("kovra")
