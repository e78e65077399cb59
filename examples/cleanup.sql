DELETE FROM OrderLine WHERE Quantity = 0
