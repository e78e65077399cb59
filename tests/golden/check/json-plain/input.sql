UPDATE Orders SET Amount = 0
